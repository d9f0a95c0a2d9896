/*
 * Checks the function that shortens HTML to a byte limit without leaving broken markup. One table
 * pairs markup and limit with the exact expected prefix, covering characters, tags, comments,
 * references, raw text elements and implied end tags. A second test covers input that already
 * fits, which must come back untouched.
 */
#include "platform/html/html_prefix.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::html::HtmlPrefix;

TEST(HtmlPrefix, CutsBetweenTokensAndClosesWhatTheKeptBytesLeaveOpen) {
  struct Case {
    const char* what;
    // Byte escapes here are followed by "z" or the end of the string, since a hex escape would
    // swallow a following letter from a to f.
    std::string html;
    // Counts bytes kept from the source; added end tags come on top. With 8, "<p>ab<strong>" is
    // cut back to "<p>ab", and the closing tag makes the result 9 bytes long.
    std::size_t limit;
    std::string prefix;
  } cases[] = {
      {"plain text", "abcdef", 3, "abc"},
      {"a \"<\" that starts no tag is text", "a < b and c", 4, "a < "},
      {"inside a two-byte character", "a\xc3\xa9z", 2, "a"},
      {"inside a three-byte character", "a\xe2\x9c\x93z", 3, "a"},
      {"inside a four-byte character", "a\xf0\x9f\x98\x80z", 4, "a"},
      {"after a four-byte character", "a\xf0\x9f\x98\x80z", 5, "a\xf0\x9f\x98\x80"},
      {"a stray continuation byte is one character", "ab\x80\x80z", 3, "ab\x80"},
      {"inside a start tag", "<p>ab<strong>cd</strong></p>", 8, "<p>ab</p>"},
      {"inside an end tag", "<em>ab</em>cd", 8, "<em>ab</em>"},
      {"after an end tag", "<em>ab</em>cd", 12, "<em>ab</em>c"},
      {"a \">\" in an attribute value", "see <a href=\"/x>y\">link</a>", 16, "see "},
      {"inside an attribute value", "<p><a title='a b'>x</a></p>", 14, "<p></p>"},
      {"inside a comment", "ab<!-- <p> -->cd", 8, "ab"},
      {"after a comment", "ab<!-- <p> -->cd", 15, "ab<!-- <p> -->c"},
      {"an empty comment", "ab<!-->cd", 8, "ab<!-->c"},
      {"inside a doctype", "<!DOCTYPE html>x", 5, ""},
      {"inside a named character reference", "a&amp;b", 4, "a"},
      {"at the end of a character reference", "a&amp;b", 6, "a&amp;"},
      {"inside a numeric character reference", "a&#x1F600;b", 7, "a"},
      {"a \"&\" that starts no reference is text", "a & b", 3, "a &"},
      {"inside a script", "<p>a</p><script>if (a<b) x();</script>z", 20, "<p>a</p>"},
      {"after a script", "<p>a</p><script>if (a<b) x();</script>z", 38, "<p>a</p><script>if (a<b) x();</script>"},
      {"inside a style's end tag", "<div><style>p{}</style>x", 20, "<div></div>"},
      {"inside a title", "<title>a<b>c</title>", 12, ""},
      {"inside a textarea", "<p><textarea><p></textarea>", 16, "<p></p>"},
      {"nested open elements", "<ul><li><code>abc</code></li></ul>", 15, "<ul><li><code>a</code></li></ul>"},
      {"the run command's first sample", "<p>Welcome</p>\n<pre><code>inkdrop --file</code></pre>", 29,
       "<p>Welcome</p>\n<pre><code>ink</code></pre>"},
      {"void elements stay unclosed", "<p>a<br>b<img src=x>cdef</p>", 21, "<p>a<br>b<img src=x>c</p>"},
      {"a self-closing slash on an HTML element is ignored", "<div/>ab<span/>cd", 10, "<div/>ab</div>"},
      {"a paragraph ends before a block", "<p>a<p>b<div>c</div>", 9, "<p>a<p>b</p>"},
      {"a list item ends the previous one", "<ul><li>a<li>b</ul>", 14, "<ul><li>a<li>b</li></ul>"},
      {"an end tag closes the elements inside", "<div><p><b>a</div>bc", 19, "<div><p><b>a</div>b"},
      {"an end tag of nothing open", "a</b>bc", 6, "a</b>b"},
      {"names in any case, end tags in lower case", "<DIV><SPAN>ab", 12, "<DIV><SPAN>a</span></div>"},
      {"svg self-closing tags", "<svg><circle r=\"1\"/><path d=\"M0\"/></svg>", 25, "<svg><circle r=\"1\"/></svg>"},
      {"a title inside svg is no raw text", "<svg><title>a b</title></svg>", 13, "<svg><title>a</title></svg>"},
  };
  // An unfinished script, style, title or textarea is dropped together with its start tag, but a
  // title inside svg is cut like an ordinary element. Only elements still open get an end tag: in
  // "<p>a<p>b" the second p has ended the first, so one "</p>" is added. A self-closing slash
  // counts inside svg and is ignored on a div.
  for (const auto& c : cases) {
    EXPECT_EQ(HtmlPrefix(c.html, c.limit), c.prefix) << c.what;
  }
}

TEST(HtmlPrefix, MarkupWithinTheLimitIsReturnedWholeEvenWhenBroken) {
  // Nothing is cut, so nothing is repaired: no end tag is added and a split character stays.
  // Limits equal to the size and one above it pin the boundary.
  for (const std::string html : {"", "<p>ab<", "<script>x", "a\xc3", "<!-- open", "<a href=\"x"}) {
    EXPECT_EQ(HtmlPrefix(html, html.size()), html);
    EXPECT_EQ(HtmlPrefix(html, html.size() + 1), html);
  }
}

}  // namespace
