// The feed's parts in memory: its dates, the origin its URLs take from the request, and the document.
#include "quillnest/feed.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pg/timestamp.hpp"
#include "tests/support/request_builder.hpp"
#include "web/web.hpp"

namespace {

// A text that does not parse is reported as a non-fatal failure, and the default Timestamp stands
// in for it, so a table of cases can still be built and the remaining cases run.
posts::Timestamp At(std::string_view text) {
  auto time = platform::pg::ParseTimestamp(text);
  EXPECT_TRUE(time) << text;
  return time.value_or(posts::Timestamp{});
}

// An offset is folded into UTC, so 07:08:09.12+02 becomes 05:08:09.120000Z. The fraction has six
// digits or is left out: one microsecond gives .000001, a whole second gives none. Both ends of
// the year range are included, and the first BC case lies one microsecond before 0001-01-01, so it
// pins the lower bound exactly. Infinities have no text either.
TEST(Rfc3339, WritesUtcWithMicrosecondsWhereThereAreAnyAndOnlyYears1To9999) {
  struct Case {
    posts::Timestamp time;
    std::optional<std::string> text;
  } cases[] = {
      {posts::Timestamp{}, "2000-01-01T00:00:00Z"},
      {posts::Timestamp{1}, "2000-01-01T00:00:00.000001Z"},
      {At("2024-03-05 07:08:09.12+02"), "2024-03-05T05:08:09.120000Z"},
      {At("1969-12-31 23:59:59.5+00"), "1969-12-31T23:59:59.500000Z"},
      {At("0001-01-01 00:00:00+00"), "0001-01-01T00:00:00Z"},
      {At("9999-12-31 23:59:59.999999+00"), "9999-12-31T23:59:59.999999Z"},
      {At("0001-12-31 23:59:59.999999+00 BC"), std::nullopt},
      {At("0044-03-15 00:00:00+00 BC"), std::nullopt},
      {At("10000-01-01 00:00:00+00"), std::nullopt},
      {At("294276-12-31 23:59:59.999999+00"), std::nullopt},
      {posts::Timestamp::Infinity(), std::nullopt},
      {posts::Timestamp::NegativeInfinity(), std::nullopt},
  };
  for (const auto& c : cases) {
    // The microsecond count identifies a failing case even where the expected text is nullopt.
    EXPECT_EQ(quillnest::Rfc3339(c.time), c.text) << c.time.microsecondsSince2000();
  }
}

// The host is lower-cased and keeps its port and IPv6 brackets. The scheme turns to https when the
// header's whole value, trimmed and compared without case, is that one word: " HTTPS " counts, the
// list "https, http" does not. An empty Host and an absent one both fall back to localhost.
TEST(RequestOrigin, TakesTheHostAndHttpsOnlyFromTheProxysHeader) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string origin;
  } cases[] = {
      {{{"Host", "blog.example.org"}}, "http://blog.example.org"},
      {{{"Host", "Blog.Example.ORG:8443"}, {"X-Forwarded-Proto", "https"}}, "https://blog.example.org:8443"},
      {{{"Host", "[::1]:9001"}, {"X-Forwarded-Proto", " HTTPS "}}, "https://[::1]:9001"},
      {{{"Host", "h"}, {"X-Forwarded-Proto", "http"}}, "http://h"},
      {{{"Host", "h"}, {"X-Forwarded-Proto", "https, http"}}, "http://h"},
      {{{"Host", "h"}, {"X-Forwarded-Proto", "wss"}}, "http://h"},
      {{{"Host", ""}}, "http://localhost"},
      {{}, "http://localhost"},
  };
  for (const auto& c : cases) {
    platform::http::Request r = testing_support::MakeRequest("GET", "/feed");
    for (const auto& [name, value] : c.headers) r.headers.add(name, value);
    EXPECT_EQ(quillnest::RequestOrigin(r), c.origin) << testing::PrintToString(c.headers);
  }
}

// The function hides the type's short name here, so the type has to be written posts::Post.
posts::Post Post(std::string title, std::string content, posts::Timestamp createdAt, std::string uuid) {
  posts::Post post;
  post.Title = std::move(title);
  post.Content = std::move(content);
  post.CreatedAt = createdAt;
  post.Uuid = std::move(uuid);
  return post;
}

// Years 10000 and 44 BC cannot be written, so two of the four posts drop out whole and two entries
// remain in their given order. The unwritable post at the head of the list must not set the feed's
// date either: that comes from the 2024-03-05 post.
TEST(AtomFeed, CarriesTheSiteAndEveryPostWhoseDateItCanWrite) {
  const std::vector<posts::Post> newest = {
      Post("Beyond", "<p>far</p>", At("10000-01-01 00:00:00+00"), "00000000-0000-4000-8000-000000000003"),
      Post("Fish & <Chips>", "<p>one</p>\r\n<script>x()</script>", At("2024-03-05 07:08:09.5+00"),
           "0b5f3a44-6c59-4d57-9a36-4f0ea9e6b7c1"),
      Post("Ides", "<p>BC</p>", At("0044-03-15 00:00:00+00 BC"), "00000000-0000-4000-8000-000000000001"),
      Post("First", "", At("2024-01-01 00:00:00+00"), "7c9e6679-7425-40de-944b-e07fc1f90ae7"),
  };
  // The comparison covers the whole document, whitespace included. The carriage return must appear
  // as &#13; because an XML parser turns a literal CR LF into a single LF, which would alter the
  // post's content. Empty content still gets its element.
  EXPECT_EQ(quillnest::AtomFeed("https://blog.example", newest),
            R"(<?xml version="1.0" encoding="utf-8"?>
<feed xmlns="http://www.w3.org/2005/Atom">
  <title>quillnest</title>
  <id>https://blog.example/feed</id>
  <link rel="self" type="application/atom+xml" href="https://blog.example/feed"/>
  <link rel="alternate" type="text/html" href="https://blog.example/"/>
  <updated>2024-03-05T07:08:09.500000Z</updated>
  <author>
    <name>quillnest</name>
  </author>
  <entry>
    <title>Fish &amp; &lt;Chips&gt;</title>
    <id>urn:uuid:0b5f3a44-6c59-4d57-9a36-4f0ea9e6b7c1</id>
    <link rel="alternate" type="text/html" href="https://blog.example/post/read?id=0b5f3a44-6c59-4d57-9a36-4f0ea9e6b7c1"/>
    <published>2024-03-05T07:08:09.500000Z</published>
    <updated>2024-03-05T07:08:09.500000Z</updated>
    <content type="html">&lt;p&gt;one&lt;/p&gt;&#13;
&lt;script&gt;x()&lt;/script&gt;</content>
  </entry>
  <entry>
    <title>First</title>
    <id>urn:uuid:7c9e6679-7425-40de-944b-e07fc1f90ae7</id>
    <link rel="alternate" type="text/html" href="https://blog.example/post/read?id=7c9e6679-7425-40de-944b-e07fc1f90ae7"/>
    <published>2024-01-01T00:00:00Z</published>
    <updated>2024-01-01T00:00:00Z</updated>
    <content type="html"></content>
  </entry>
</feed>
)");
}

TEST(AtomFeed, WithoutPostsIsDatedAtTheEpochAndHasNoEntry) {
  const std::string feed = quillnest::AtomFeed("http://h", {});
  // The date here is the Unix epoch, not the default Timestamp, which stands for 2000-01-01.
  EXPECT_NE(feed.find("<updated>1970-01-01T00:00:00Z</updated>"), std::string::npos) << feed;
  EXPECT_EQ(feed.find("<entry>"), std::string::npos);
  EXPECT_TRUE(feed.ends_with("</author>\n</feed>\n")) << feed;
}

// The templates spell the site's name themselves; the feed's title must be the same.
TEST(SiteName, IsThePagesTitleBrandAndFeedLinkTitle) {
  const std::string name(quillnest::SiteName);
  // A template that cannot be read becomes empty text, so the searches below fail as ordinary
  // expectations instead of dereferencing an empty result.
  const std::string layout(web::ReadAsset("templates/layout.html").value_or(""));
  EXPECT_NE(layout.find("<title>" + name + "</title>"), std::string::npos);
  // The link is sought as one string, so reordering its attributes in the template fails the test
  // too.
  EXPECT_NE(layout.find(R"(<link rel="alternate" type="application/atom+xml" title=")" + name + R"(" href="/feed">)"),
            std::string::npos);
  EXPECT_NE(web::ReadAsset("templates/nav.html").value_or("").find("<strong>" + name + "</strong>"), std::string::npos);
}

}  // namespace
