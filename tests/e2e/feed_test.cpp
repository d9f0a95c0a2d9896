// The Atom feed over a real socket against a real database: read back by xmllint and by Debian's
// feedparser, revalidated by its entity tag, and answered with the error page when the database fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/server_suite.hpp"

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The feed as the feed reader took it: the feed's title, id, self link, alternate link, update and
// author; each entry's title, id, link, publication, update, content type and content.
struct ReadBack {
  // Everything after "bozo " on the script's line, kept undecoded: "bozo 0 ''" gives "0 ''".
  // feedparser sets its bozo flag on a malformed feed, so the tests expect 0 here.
  std::string bozo;
  std::vector<std::string> feed;
  std::vector<std::vector<std::string>> entries;
};

// Decodes one field of the script's output, two hex digits a byte: "4869" gives "Hi". Hex keeps
// spaces and line ends inside a title or content from splitting the field when the line is read
// word by word. A lone "-" gives the empty string, a last unpaired digit is ignored, and a pair
// that does not begin with a hex digit makes std::stoi throw.
std::string Unhexed(const std::string& hex) {
  std::string text;
  for (std::size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2) {
    text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return text;
}

// Checks that xmllint finds the document well-formed, then reads it with feedparser.
ReadBack ReadFeed(const std::string& document) {
  testing_support::TempDir dir;
  const std::string file = dir.write("feed.xml", document);
  auto lint = testing_support::RunToEnd({.program = "/usr/bin/xmllint", .arguments = {"--noout", file}});
  EXPECT_EQ(lint.status, 0) << lint.err;
  // A warning from xmllint need not change its exit status, so its error output has to be empty
  // too.
  EXPECT_EQ(lint.err, "");
  auto read = testing_support::RunToEnd(
      {.program = "/usr/bin/python3", .arguments = {testing_support::SourceDir() + "/tests/e2e/read_feed.py", file}});
  EXPECT_EQ(read.status, 0) << read.err;
  ReadBack back;
  std::istringstream lines(read.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    // This line is handled before the loop below because its words are not hex and must not go
    // through Unhexed.
    if (kind == "bozo") {
      back.bozo = line.substr(5);
      continue;
    }
    std::vector<std::string> fields;
    for (std::string word; words >> word;) fields.push_back(Unhexed(word));
    // A field's place in the vector is its only label, so the tests depend on the order in which
    // the script prints them. Entries keep the order of the document, which the newest-first test
    // needs.
    if (kind == "feed") back.feed = fields;
    if (kind == "entry") back.entries.push_back(fields);
  }
  return back;
}

class Feed : public testing_support::ServerSuite {
 protected:
  // Puts title, content and createdAt into the statement as SQL expressions, so the caller brings
  // the quotes and can use E'' escapes or 'infinity'. The uuid is bare text that is quoted here,
  // and an empty one lets the database generate it. Nothing is escaped.
  static void Insert(const std::string& title, const std::string& content, const std::string& createdAt,
                     const std::string& uuid = "") {
    database->exec("insert into posts (content, created_at, title, user_id, uuid) values (" + content + ", " +
                   createdAt + ", " + title + ", 1, " + (uuid.empty() ? "gen_random_uuid()" : "'" + uuid + "'") + ")");
  }
};

TEST_F(Feed, AwkwardPostsAreReadBackAsWrittenAndUnwritableDatesLeftOut) {
  // The database is reached through a static member and can still hold another test's posts, so
  // each test that counts or compares entries empties the table first.
  database->exec("delete from posts");
  const std::string first = "0b5f3a44-6c59-4d57-9a36-4f0ea9e6b7c1";
  const std::string second = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  // The title carries U+0001 and U+FFFE, which XML 1.0 does not allow in any form. The content
  // carries "]]>" and a CDATA opening, which would end or confuse a section written without care,
  // and a carriage return, which an XML parser turns into a line feed unless it is written as a
  // character reference.
  Insert(R"(E'a < b & c ]]> d \x01 e \uFFFE f')", R"(E'<p>Hi</p><script>alert("x")</script> ]]> <![CDATA[ y ]]>\r\n')",
         "'2024-03-05 07:08:09.25+00'", first);
  Insert("'Grüße ✓'", "''", "'2024-03-01'", second);
  // These three dates have no four-digit year of the common era, which an Atom timestamp needs, so
  // the posts must be missing from the entries expected below.
  Insert("'Ides'", "'<p>BC</p>'", "'0044-03-15 00:00:00+00 BC'");
  Insert("'Beyond'", "'<p>far</p>'", "'10000-01-01 00:00:00+00'");
  Insert("'Forever'", "'<p>never</p>'", "'infinity'");

  // The expected addresses take the scheme from X-Forwarded-Proto, and the host in lower case with
  // its port from Host.
  auto response = server->get("/feed", "GET", {{"Host", "Blog.Example:8443"}, {"X-Forwarded-Proto", "https"}});
  ASSERT_TRUE(response);
  ASSERT_EQ(response->status, 200) << server->log();
  EXPECT_EQ(response->header("Content-Type"), "application/atom+xml; charset=utf-8");
  ReadBack read = ReadFeed(response->body);
  EXPECT_EQ(read.bozo, "0 ''");
  const std::string site = "https://blog.example:8443";
  // The feed's update is the date of the newest entry that was written, so the left-out posts of
  // year 10000 and infinity must not count towards it.
  EXPECT_EQ(read.feed, (std::vector<std::string>{"quillnest", site + "/feed", site + "/feed", site + "/",
                                                 "2024-03-05T07:08:09.250000Z", "quillnest"}));
  // The bytes ef bf bd are U+FFFD, which stands in for each forbidden character. A fraction is
  // written with six digits, .25 as .250000, and a whole second has none.
  const std::vector<std::vector<std::string>> entries = {
      {"a < b & c ]]> d \xef\xbf\xbd e \xef\xbf\xbd f", "urn:uuid:" + first, site + "/post/read?id=" + first,
       "2024-03-05T07:08:09.250000Z", "2024-03-05T07:08:09.250000Z", "text/html",
       "<p>Hi</p><script>alert(\"x\")</script> ]]> <![CDATA[ y ]]>\r\n"},
      {"Grüße ✓", "urn:uuid:" + second, site + "/post/read?id=" + second, "2024-03-01T00:00:00Z",
       "2024-03-01T00:00:00Z", "text/html", ""},
  };
  EXPECT_EQ(read.entries, entries);
  // Leaving a post out is not an error, so it leaves no event in the log.
  EXPECT_EQ(server->log(), "");
}

TEST_F(Feed, AnEmptyTableGivesAValidFeedWithoutEntries) {
  database->exec("delete from posts");
  auto response = server->get("/feed");
  ASSERT_TRUE(response);
  ASSERT_EQ(response->status, 200);
  ReadBack read = ReadFeed(response->body);
  EXPECT_EQ(read.bozo, "0 ''");
  // With no post to take a date from, the update falls back to the Unix epoch, since Atom requires
  // the element even in an empty feed.
  EXPECT_EQ(read.feed, (std::vector<std::string>{"quillnest", "http://127.0.0.1/feed", "http://127.0.0.1/feed",
                                                 "http://127.0.0.1/", "1970-01-01T00:00:00Z", "quillnest"}));
  EXPECT_TRUE(read.entries.empty());
}

TEST_F(Feed, CarriesTheTwentyNewestPostsNewestFirst) {
  database->exec("delete from posts");
  // Post i is dated i days after 1 January, so Post 1 falls on 2 January and Post 25 on 26
  // January, the update expected at the end.
  database->exec(
      "insert into posts (content, created_at, title, user_id, uuid) select '<p>' || i || '</p>', "
      "timestamptz '2024-01-01 00:00:00+00' + i * interval '1 day', 'Post ' || i, 1, gen_random_uuid() "
      "from generate_series(1, 25) as i");
  auto response = server->get("/feed");
  ASSERT_TRUE(response);
  ReadBack read = ReadFeed(response->body);
  std::vector<std::string> titles;
  for (const auto& entry : read.entries) titles.push_back(entry.at(0));
  std::vector<std::string> expected;
  // Runs from 25 down to 6, which is twenty titles; Posts 5 to 1 are too old for the feed.
  for (int i = 25; i > 5; --i) expected.push_back("Post " + std::to_string(i));
  EXPECT_EQ(titles, expected);
  EXPECT_EQ(read.feed.at(4), "2024-01-26T00:00:00Z");
}

TEST_F(Feed, ItsEntityTagAnswersConditionalRequestsWith304) {
  database->exec("delete from posts");
  Insert("'One'", "'<p>1</p>'", "'2024-01-01'");
  auto first = server->get("/feed");
  ASSERT_TRUE(first);
  const std::string tag = first->header("ETag").value_or("");
  // A strong tag: sixteen lower-case hex digits in quotes, without the W/ prefix.
  EXPECT_TRUE(std::regex_match(tag, std::regex(R"("[0-9a-f]{16}")"))) << tag;

  struct Case {
    std::string method;
    std::string ifNoneMatch;
    int status;
  } cases[] = {
      {"GET", tag, 304},  {"GET", "W/" + tag, 304}, {"GET", "\"x\", " + tag, 304}, {"GET", "*", 304},
      {"HEAD", tag, 304}, {"GET", "\"x\"", 200},    {"HEAD", "\"x\"", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.ifNoneMatch);
    auto response = server->get("/feed", c.method, {{"If-None-Match", c.ifNoneMatch}});
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    // The tag is sent with the 304 as well as with the 200, and must not vary between requests
    // while the posts stay the same.
    EXPECT_EQ(response->header("ETag"), tag);
    if (c.status == 304) {
      EXPECT_EQ(response->body, "");
      EXPECT_FALSE(response->header("Content-Type"));
    }
  }

  // A new post changes the feed's bytes, and so its tag: the old one no longer matches.
  Insert("'Two'", "'<p>2</p>'", "'2024-01-02'");
  auto changed = server->get("/feed", "GET", {{"If-None-Match", tag}});
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->status, 200);
  EXPECT_NE(changed->header("ETag"), tag);
  EXPECT_NE(changed->body.find("<title>Two</title>"), std::string::npos);
}

TEST_F(Feed, ADatabaseFailureGivesTheErrorPage500AndOneEvent) {
  // A database and server of its own, because dropping the table would ruin the shared ones for
  // the other tests.
  testing_support::TestDatabase doomed;
  testing_support::ServerProcess failing({.dsn = doomed.dsn()});
  ASSERT_TRUE(failing.ready()) << failing.log();
  // Dropped only once the server is ready, so that the failure happens in the request and not at
  // start-up.
  doomed.exec("drop table posts");
  auto response = failing.get("/feed");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 500);
  EXPECT_EQ(response->header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(response->body.find("<h1>500</h1>"), std::string::npos);
  // An entity tag here would let a client revalidate the error page as if it were the feed.
  EXPECT_FALSE(response->header("ETag"));
  const std::string log = failing.log();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  // Fixes the order of the event's fields but leaves the source line number open, so edits to the
  // handler do not break the test. The dot matches no line end, so the stack trace has to stay on
  // the event's one line. The raw strings need the delimiter "re" because the pattern itself
  // contains a parenthesis followed by a quote.
  const std::regex event(
      R"re(^\{"level":"error","timestamp":"[^"]+","caller":"quillnest/handlers\.cpp:\d+",)re"
      R"re("msg":"Failed to read newest posts for feed","pid":\d+,"path":"/feed",)re"
      R"re("error":"ERROR: relation \\"posts\\" does not exist \(SQLSTATE 42P01\)","stacktrace":".*"\}\n$)re");
  EXPECT_TRUE(std::regex_search(log, event)) << log;
}

}  // namespace
