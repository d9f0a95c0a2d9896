// Every page rendered through the frame into a recorded response, checked for its structure.
#include "quillnest/render.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/response_recorder.hpp"
#include "posts/post.hpp"
#include "quillnest/page_values.hpp"

namespace {

using platform::http::ResponseRecorder;
using quillnest::RenderPage;

// What one rendering left behind: the recorded response, and the outcome's message, which stays
// empty when ok is true.
struct Rendered {
  ResponseRecorder response;
  bool ok = false;
  std::string error;
};

// Parses the page's templates and renders them into a new recorder. failAfter is the number of
// body bytes the recorder takes before its writes fail; the default, npos, is a limit no page
// reaches. A failure is returned and not asserted, so tests that expect one can use this too.
std::unique_ptr<Rendered> Render(const std::string& pageFile, const platform::html::Value& data,
                                 std::size_t failAfter = std::string::npos) {
  auto rendered = std::make_unique<Rendered>();
  rendered->response.failAfter(failAfter);
  auto outcome = RenderPage(rendered->response, quillnest::ParsePageTemplates(pageFile), data);
  rendered->ok = outcome.ok();
  if (!outcome.ok()) rendered->error = outcome.error().message();
  return rendered;
}

// A failed rendering marks the test as failed but does not stop it: the caller still gets whatever
// was written and runs its own checks on that.
std::string Body(const std::string& pageFile, const platform::html::Value& data) {
  auto rendered = Render(pageFile, data);
  EXPECT_TRUE(rendered->ok) << rendered->error;
  return rendered->response.body();
}

// Each needle found after the one before it.
::testing::AssertionResult InOrder(const std::string& haystack, const std::vector<std::string>& needles) {
  std::size_t at = 0;
  for (const auto& needle : needles) {
    std::size_t found = haystack.find(needle, at);
    if (found == std::string::npos) return ::testing::AssertionFailure() << "missing, or out of order: " << needle;
    // The search goes on behind the whole match, so a needle listed twice needs two occurrences:
    // "<ul>", "<ul>" fails on a page with one list.
    at = found + needle.size();
  }
  return ::testing::AssertionSuccess();
}

std::size_t Count(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  // Moves on by one byte after a match, so overlapping matches count too: "aa" is found twice in
  // "aaa".
  for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

// (target, text) of every link whose target starts with prefix, in page order.
std::vector<std::pair<std::string, std::string>> Links(const std::string& page, const std::string& prefix) {
  std::vector<std::pair<std::string, std::string>> found;
  // The prefix has to match literally, so a backslash is put before each special character.
  // Unescaped, the "?" in "/page?id=" would make the "e" optional and no page link would match.
  // The text group stops at the first "<", so a link with markup inside its text, or with a
  // further attribute after its target, is not found.
  std::regex link("<a href=\"(" + std::regex_replace(prefix, std::regex(R"([.?*+^$()\[\]{}|\\/])"), R"(\$&)") +
                  "[^\"]*)\">([^<]*)</a>");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), link); it != std::sregex_iterator(); ++it) {
    // Both parts are copied as they stand in the page, so entities such as &gt; stay encoded and
    // the expected values must spell them that way.
    found.emplace_back((*it)[1], (*it)[2]);
  }
  return found;
}

posts::Post Post(std::string title, std::string uuid, std::string content = "<p>Body</p>") {
  posts::Post p;
  p.Title = std::move(title);
  p.Uuid = std::move(uuid);
  p.Content = std::move(content);
  return p;
}

// The links of a listing page: a flag is set exactly where its page number is given.
posts::PostPage Pages(std::string prev, std::string next, std::string last) {
  posts::PostPage p;
  // The flags are taken before the strings are moved from, since a moved-from string need not keep
  // its old content.
  p.HasPrev = !prev.empty();
  p.HasNext = !next.empty();
  p.Prev = std::move(prev);
  p.Next = std::move(next);
  p.Last = std::move(last);
  return p;
}

posts::PagedPosts Listing(std::vector<posts::Post> posts, posts::PostPage pages) {
  return posts::PagedPosts{std::move(posts), std::move(pages)};
}

TEST(Render, EveryPageSitsInTheFrame) {
  struct Case {
    std::string file;
    platform::html::Value data;
    // A fragment from the page's own template, which must turn up between the frame's "<p></p>"
    // and its "</main>".
    std::string content;
  } cases[] = {
      {"templates/page.html", quillnest::ListingValue(Listing({}, {})), "<article>No posts to show.</article>"},
      {"templates/post.html", quillnest::PostValue(Post("T", "u")), "<div hx-boost=\"false\">"},
      {"templates/about.html", quillnest::AboutValue("3.0.6"), "<h3>About</h3>"},
      {"templates/error.html", quillnest::ErrorValue(500), "<hgroup>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto rendered = Render(c.file, c.data);
    ASSERT_TRUE(rendered->ok) << rendered->error;
    const std::string& page = rendered->response.body();
    EXPECT_EQ(rendered->response.status(), 200);
    EXPECT_EQ(rendered->response.sentHeaders().get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_TRUE(page.starts_with("\n<!DOCTYPE html>\n"));
    EXPECT_TRUE(InOrder(page, {"<html lang=\"en\" data-theme=\"dark\">",
                               "<head>",
                               "<meta charset=\"utf-8\">",
                               R"(<meta name="viewport" content="width=device-width, initial-scale=1">)",
                               R"(<meta name="description" content="quillnest is my personal blogging platform.">)",
                               "<title>quillnest</title>",
                               R"(<link href="/assets/css/pico.min.css" type="text/css" rel="stylesheet">)",
                               R"(<script src="/assets/js/htmx.min.js" type="text/javascript" defer="true"></script>)",
                               "</head>",
                               "<body hx-boost=\"true\">",
                               "<main class=\"container\">",
                               "<nav>",
                               "<ul>",
                               "<li><strong>quillnest</strong></li>",
                               "</ul>",
                               "<ul>",
                               "<li><a href=\"/\">Home</a></li>",
                               "<li><a href=\"/about\">About</a></li>",
                               "<li><a href=\"https://gitlab.com/\">GitLab</a></li>",
                               "<li><a href=\"https://github.com/\">GitHub</a></li>",
                               "<li><a href=\"https://www.linkedin.com/\">Linkedin</a></li>",
                               "</ul>",
                               "</nav>",
                               "<hr>",
                               "<p></p>",
                               c.content,
                               "</main>",
                               "</body>",
                               "</html>"}));
    EXPECT_EQ(Count(page, "<main"), 1u);
    EXPECT_EQ(Count(page, "<nav>"), 1u);
    // The navigation bar has six items, the name and five links; the About page adds its own list
    // of nine.
    EXPECT_EQ(Count(page, "<li>"), c.file == "templates/about.html" ? 6u + 9u : 6u);
  }
}

TEST(Render, ListingPostsAndPaginationLinks) {
  const std::vector<posts::Post> three{Post("Third", "u3"), Post("Second", "u2"), Post("First", "u1")};
  struct Case {
    std::string name;
    posts::PagedPosts listing;
    // The expected links in page order. A previous page brings "First" and its own number, a next
    // page brings its number and "Last". With Pages("1", "3", "3") that makes four links, and with
    // neither flag set there are none, even though a last page is given.
    std::vector<std::pair<std::string, std::string>> pageLinks;
  } cases[] = {
      {"no posts, forward links", Listing({}, Pages("", "2", "0")), {{"/page?id=2", " 2"}, {"/page?id=0", "Last"}}},
      {"no posts, backward links", Listing({}, Pages("-1", "", "0")), {{"/page?id=1", "First"}, {"/page?id=-1", "-1"}}},
      {"middle page",
       Listing(three, Pages("1", "3", "3")),
       {{"/page?id=1", "First"}, {"/page?id=1", "1"}, {"/page?id=3", " 3"}, {"/page?id=3", "Last"}}},
      {"one-page blog", Listing(three, Pages("", "", "1")), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string page = Body("templates/page.html", quillnest::ListingValue(c.listing));
    EXPECT_EQ(Links(page, "/page?id="), c.pageLinks);
    const bool empty = c.listing.Posts.empty();
    EXPECT_EQ(Count(page, "No posts to show."), empty ? 1u : 0u);
    // The message for an empty listing sits in an article of its own, so no posts give one
    // article, and three posts give three.
    EXPECT_EQ(Count(page, "<article>"), empty ? 1u : c.listing.Posts.size());
    // The pagination links follow the articles, outside them.
    std::size_t lastArticle = page.rfind("</article>");
    EXPECT_EQ(page.substr(0, lastArticle).find("href=\"/page?id="), std::string::npos);
    // The checks below name the three posts, which an empty listing does not have.
    if (empty) continue;
    // Each post is linked twice, by its title and by the line below its preview, and the posts
    // keep the order they were given in.
    EXPECT_EQ(Links(page, "/post/read?id="), (std::vector<std::pair<std::string, std::string>>{
                                                 {"/post/read?id=u3", "Third"},
                                                 {"/post/read?id=u3", "Continue Reading &gt;&gt;&gt;"},
                                                 {"/post/read?id=u2", "Second"},
                                                 {"/post/read?id=u2", "Continue Reading &gt;&gt;&gt;"},
                                                 {"/post/read?id=u1", "First"},
                                                 {"/post/read?id=u1", "Continue Reading &gt;&gt;&gt;"}}));
    EXPECT_TRUE(InOrder(page, {"<article>", "<h2><a href=\"/post/read?id=u3\">Third</a></h2>", "<p>Body</p>",
                               "<span><p>....</p></span>",
                               "<span><p><strong><em><a href=\"/post/read?id=u3\">Continue Reading "
                               "&gt;&gt;&gt;</a></em></strong></p></span>",
                               "</article>"}));
  }
}

// Each value is encoded for the place it lands in: the id "a b/c" becomes a%20b%2fc inside a
// link's target, a title is HTML-escaped with "+" as &#43;, and content goes in as markup.
TEST(Render, TitlesAreEscapedAndContentIsRaw) {
  // The tag starts at byte 251, so the 255th byte is the "r" of "href" and the preview has to end
  // after the 250 letters.
  std::string cutInTag = std::string(250, 'x') + "<a href=\"/somewhere\">link</a>";
  // The two-byte character takes bytes 255 and 256, so a plain cut at 255 would leave half of it;
  // the preview ends after 254 letters.
  std::string cutInCharacter = std::string(254, 'y') + "\xC3\xA9 and more";
  auto page =
      Body("templates/page.html",
           quillnest::ListingValue(Listing(
               {Post("Fish & <Chips> +1", "a b/c", cutInTag), Post("t", "u", cutInCharacter)}, Pages("", "", "1"))));
  // The previews end before the tag and the character that the 255th byte falls in.
  EXPECT_TRUE(InOrder(page, {"<h2><a href=\"/post/read?id=a%20b%2fc\">Fish &amp; &lt;Chips&gt; &#43;1</a></h2>",
                             std::string(250, 'x') + "\n", "<a href=\"/post/read?id=a%20b%2fc\">Continue Reading",
                             std::string(254, 'y') + "\n"}));
  // Both searches cover the whole page, so no remainder of the cut tag or character may appear
  // anywhere, not just behind the previews.
  EXPECT_EQ(page.find("somewhere"), std::string::npos);
  EXPECT_EQ(page.find('\xC3'), std::string::npos);

  // The post's own page writes the content unchanged, the script element included, while the title
  // beside it is escaped.
  auto one = Body("templates/post.html",
                  quillnest::PostValue(Post("<&+", "u", "<p>Raw <em>markup</em> & <script>x()</script></p>")));
  EXPECT_TRUE(InOrder(one, {"<div hx-boost=\"false\">", "<h3> &lt;&amp;&#43; </h3>",
                            "<p>Raw <em>markup</em> & <script>x()</script></p>", "</div>"}));
}

TEST(Render, AboutPage) {
  std::string page = Body("templates/about.html", quillnest::AboutValue("3.0.6"));
  EXPECT_TRUE(InOrder(page, {"<h3>About</h3>", "<p>", "C++", "Debian", "nginx", "PostgreSQL", "coffee", "</p>",
                             "<p>quillnest v3.0.6 also uses:</p>"}));
  EXPECT_TRUE(
      InOrder(page, {"<p>quillnest v3.0.6 also uses:</p>", "<ul>", "<li><a href=\"https://htmx.org/\">htmx</a></li>",
                     "<li><a href=\"https://picocss.com/\">Pico CSS</a></li>", ">Boost</a>", ">libpq</a>",
                     ">toml++</a>", ">cmark-gfm</a>", ">GoogleTest</a>", ">Google Benchmark</a>",
                     "<li>...and many transitive dependencies", "</ul>"}));
  // Reaches from the last item to the end of the page, so it also requires that no link follows
  // the list.
  std::string lastItem = page.substr(page.rfind("<li>"));
  EXPECT_EQ(lastItem.find("<a "), std::string::npos);
  // The version is escaped like any other text.
  EXPECT_NE(Body("templates/about.html", quillnest::AboutValue("<1+1>")).find("quillnest v&lt;1&#43;1&gt; also uses:"),
            std::string::npos);
}

// The code is just text in the page: the frame test renders ErrorValue(500) and still records
// status 200, so rendering does not turn the code into the response's status.
TEST(Render, ErrorPage) {
  std::string page = Body("templates/error.html", quillnest::ErrorValue(404));
  EXPECT_TRUE(InOrder(page, {"<hgroup>", "<h1>404</h1>",
                             "<p>Something went wrong. Wait a minute and try again later.</p>", "</hgroup>"}));
}

// The three names differ in kind: one is not in the file set, one is in it but is a stylesheet,
// and one is already part of the frame. Each fails before a byte of the body is written, and the
// abort reason is the error's own message.
TEST(Render, FailuresToParseAbortTheRequest) {
  for (const char* file : {"templates/missing.html", "css/pico.min.css", "templates/layout.html"}) {
    SCOPED_TRACE(file);
    ResponseRecorder response;
    auto outcome = RenderPage(response, quillnest::ParsePageTemplates(file), quillnest::ErrorValue(404));
    EXPECT_FALSE(outcome.ok());
    EXPECT_TRUE(outcome.parseFailed());
    EXPECT_EQ(response.abortReason(), outcome.error().message());
    EXPECT_FALSE(response.abortReason().empty());
    EXPECT_EQ(response.body(), "");
  }
}

// Once writing has begun, a failure is only reported in the outcome: the response is not aborted,
// and the bytes already written stay in the body.
TEST(Render, ExecutionFailuresKeepWhatWasWritten) {
  // The limit of 100 falls inside the page, and the body ends at exactly that size, so the part of
  // the output that still fits is kept.
  auto brokenPipe = Render("templates/about.html", quillnest::AboutValue("3.0.6"), 100);
  EXPECT_FALSE(brokenPipe->ok);
  EXPECT_EQ(brokenPipe->error, "write: broken pipe");
  EXPECT_EQ(brokenPipe->response.body().size(), 100u);
  EXPECT_EQ(brokenPipe->response.abortReason(), "");

  // The About page's data does not fit the listing template. The frame comes first and needs none
  // of it, so the body already reaches "</nav>" when the error, which names the template file,
  // occurs.
  auto wrongData = Render("templates/page.html", quillnest::AboutValue("3.0.6"));
  EXPECT_FALSE(wrongData->ok);
  EXPECT_NE(wrongData->error.find("templates/page.html"), std::string::npos) << wrongData->error;
  EXPECT_TRUE(InOrder(wrongData->response.body(), {"<!DOCTYPE html>", "</nav>"}));
}

}  // namespace
