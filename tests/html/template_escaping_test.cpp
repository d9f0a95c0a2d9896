// Every place a value can be inserted, with the escaping it gets or the parse error that refuses it.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>

#include "platform/html/template_set.hpp"

namespace {

using platform::html::TemplateSet;
using platform::html::TrustedHtml;
using platform::html::Value;

// The text value packs in the characters that escaping must treat specially. The zero byte is
// appended as its own string because a string built from a plain literal would end there.
const Value& Data() {
  // The variable hides the type of the same name, yet Value:: still finds the type, since lookup
  // before :: ignores variables. The return statement below means the variable.
  static const Value Value = Value::RecordOf({
      {"T", Value::Text(std::string("<a href='x'>&+\"A", 16) + std::string(1, '\0') + "é z/?")},
      {"H", Value::Html(TrustedHtml{"<b>bold</b> & +"})},
      {"N", Value::Integer(-42)},
      {"F", Value::Flag(true)},
  });
  return Value;
}

// A null output marks a case that must be refused, and only then is the refusal read.
struct Case {
  const char* body;     // the inside of {{ define "t" }} ... {{ end }}
  const char* output;   // what "t" writes, or nullptr when parsing must fail
  const char* refusal;  // part of the parse error
};

// The zero byte comes out as the three bytes of U+FFFD, while the two bytes of é pass unchanged.
// Both quote characters are escaped, so the same form serves either style of attribute quoting.
constexpr const char* TextEscaped = "&lt;a href=&#39;x&#39;&gt;&amp;&#43;&#34;A\xEF\xBF\xBD\xC3\xA9 z/?";
// Encoding goes byte by byte in lower-case hex: é becomes %c3%a9, a blank %20 and the zero byte
// %00. No quote, "<" or "&" survives, so the result needs no further escaping inside an attribute.
constexpr const char* UrlEscaped = "%3ca%20href%3d%27x%27%3e%26%2b%22A%00%c3%a9%20z%2f%3f";

// Replaces $T and $U by the escaped forms of the text value and copies everything else, including
// a lone "$". Inserted text goes straight to the output and is not scanned again.
std::string Expand(const char* pattern) {
  std::string out;
  for (std::string_view rest = pattern; !rest.empty();) {
    if (rest.starts_with("$T")) {
      out += TextEscaped;
      rest.remove_prefix(2);
    } else if (rest.starts_with("$U")) {
      out += UrlEscaped;
      rest.remove_prefix(2);
    } else {
      out += rest.front();
      rest.remove_prefix(1);
    }
  }
  return out;
}

// The trusted HTML value keeps its markup only in element text. In attributes, titles and
// textareas it is escaped like plain text, and in a query it is percent-encoded, so "<b>" becomes
// "%3cb%3e". URL attributes take values only after a literal "?", which keeps an inserted value
// from choosing the scheme, host or path. Near misses matter too: "</scrip>" does not end a
// script, whereas "</STYLE >" does end a style.
const Case Cases[] = {
    // Element text.
    {"<p>{{ .T }}</p>", "<p>$T</p>", nullptr},
    {"<p>{{ .H }}</p>", "<p><b>bold</b> & +</p>", nullptr},
    {"<p>{{ .N }} {{ .F }}</p>", "<p>-42 true</p>", nullptr},
    {"{{ .T }}", "$T", nullptr},
    {"<script src=\"/s.js\"></script>{{ .H }}", "<script src=\"/s.js\"></script><b>bold</b> & +", nullptr},
    {"<style>p{}</STYLE >{{ .T }}", "<style>p{}</STYLE >$T", nullptr},
    {"<!-- a -- b -->{{ .T }}", "<!-- a -- b -->$T", nullptr},
    {"<!DOCTYPE html>{{ .T }}", "<!DOCTYPE html>$T", nullptr},
    {"1 < 2 {{ .T }}", "1 < 2 $T", nullptr},
    {"<br/>{{ .T }}", "<br/>$T", nullptr},
    {"<a title=\"x>\" href='/?a=\"'>{{ .H }}</a>", "<a title=\"x>\" href='/?a=\"'><b>bold</b> & +</a>", nullptr},
    // Quoted attribute values: everything escaped as text.
    {"<a title=\"{{ .T }}\">", "<a title=\"$T\">", nullptr},
    {"<a title='{{ .T }}'>", "<a title='$T'>", nullptr},
    {"<a title = \"x {{ .H }}\">", "<a title = \"x &lt;b&gt;bold&lt;/b&gt; &amp; &#43;\">", nullptr},
    {"<meta content=\"{{ .N }}\">", "<meta content=\"-42\">", nullptr},
    {"<input value=\"{{ .F }}\" hidden>", "<input value=\"true\" hidden>", nullptr},
    // RCDATA: escaped as text.
    {"<title>{{ .T }}</title>", "<title>$T</title>", nullptr},
    {"<textarea>{{ .H }}</textarea>", "<textarea>&lt;b&gt;bold&lt;/b&gt; &amp; &#43;</textarea>", nullptr},
    // URL attributes after their "?": percent-encoded.
    {"<a href=\"/p?id={{ .T }}\">", "<a href=\"/p?id=$U\">", nullptr},
    {"<a HREF='/p?id={{ .T }}'>", "<a HREF='/p?id=$U'>", nullptr},
    {"<a href=\"/p?id={{ .N }}\">", "<a href=\"/p?id=-42\">", nullptr},
    {"<a href=\"/p?id={{ .H }}\">", "<a href=\"/p?id=%3cb%3ebold%3c%2fb%3e%20%26%20%2b\">", nullptr},
    {"<img src=\"/i?{{ .T }}\">", "<img src=\"/i?$U\">", nullptr},
    {"<form action=\"/f?q={{ .T }}\">", "<form action=\"/f?q=$U\">", nullptr},
    {"<button formaction=\"/f?q={{ .T }}\">", "<button formaction=\"/f?q=$U\">", nullptr},
    {"<q cite=\"/c?{{ .T }}\">", "<q cite=\"/c?$U\">", nullptr},
    {"<video poster=\"/v?{{ .T }}\">", "<video poster=\"/v?$U\">", nullptr},
    {"<a href=\"/p?a=1&amp;b={{ .T }}#x\">", "<a href=\"/p?a=1&amp;b=$U#x\">", nullptr},
    // Refused.
    {"<script>var x = {{ .T }};</script>", nullptr, "t.html:1: cannot insert .T in the content of <script>"},
    {"<script type=\"module\">x</scrip>{{ .T }}</script>", nullptr, "in the content of <script>"},
    {"<style>p { color: {{ .T }} }</style>", nullptr, "in the content of <style>"},
    {"<a href={{ .T }}>", nullptr, "in an unquoted attribute value"},
    {"<a title=x{{ .T }}>", nullptr, "in an unquoted attribute value"},
    {"<a {{ .T }}>", nullptr, "in a tag, outside any attribute"},
    {"<a title=\"x\" {{ .T }}>", nullptr, "in a tag, outside any attribute"},
    {"<a ti{{ .T }}tle=\"\">", nullptr, "in an attribute name"},
    {"<{{ .T }}>", nullptr, "right after \"<\""},
    {"<a{{ .T }}>", nullptr, "in a tag name"},
    {"</a {{ .T }}>", nullptr, "in a tag name"},
    {"<a href=\"{{ .T }}\">", nullptr, "in the URL attribute href before its \"?\""},
    {"<a href=\"/p/{{ .T }}?id=1\">", nullptr, "before its \"?\""},
    {"<img src='{{ .T }}'>", nullptr, "in the URL attribute src before its \"?\""},
    {"<a onclick=\"go('{{ .T }}')\">", nullptr, "in the attribute onclick, which holds a script"},
    {"<p style=\"color: {{ .T }}\">", nullptr, "in the attribute style, which holds a style sheet"},
    {"<img srcset=\"{{ .T }} 2x\">", nullptr, "which holds a list of image URLs"},
    {"<!-- {{ .T }} -->", nullptr, "in a comment"},
    {"<!DOCTYPE {{ .T }}>", nullptr, "in a markup declaration"},
    {"<title></title {{ .T }}>", nullptr, "in a tag name"},
    {"<title>a </tit{{ .T }}", nullptr, "end tag of <title>"},
};

TEST(TemplateEscaping, EveryContext) {
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.body);
    // The body stays on the first line of the source, which is why each refusal is expected at
    // t.html:1.
    std::string source = std::string("{{ define \"t\" }}") + c.body + "{{ end }}";
    // The pair holds a view of source, not a copy, so source has to stay alive and unchanged while
    // the files are in use.
    std::array files{std::pair<std::string, std::string_view>{"t.html", source}};
    auto set = TemplateSet::Parse(files);
    if (c.output == nullptr) {
      // A failed ASSERT leaves the whole test, so later cases do not run; a failed EXPECT lets the
      // loop go on.
      ASSERT_FALSE(set.has_value());
      // The position is checked here for every refusal, so the table may give just the telling
      // part of a message.
      EXPECT_TRUE(set.error().message().starts_with("t.html:1: ")) << set.error().message();
      EXPECT_NE(set.error().message().find(c.refusal), std::string::npos) << set.error().message();
      continue;
    }
    ASSERT_TRUE(set.has_value()) << set.error().message();
    std::string out;
    // The sink appends each piece and, through the comma operator, returns an empty Status, which
    // means success and lets the run continue.
    auto status =
        set->execute([&](std::string_view bytes) { return out.append(bytes), platform::Status{}; }, "t", Data());
    ASSERT_TRUE(status.has_value()) << status.error().message();
    EXPECT_EQ(out, Expand(c.output));
  }
}

}  // namespace
