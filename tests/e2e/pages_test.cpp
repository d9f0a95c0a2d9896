// The blog's pages over a real socket against a real database: listings, posts, About, and the log
// events of every handler failure.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>

#include "tests/support/server_suite.hpp"

namespace {

// Every test sends real requests to the suite's server and reads the HTML or the log that comes
// back. The server and the tests work on one posts table, so a test that depends on its rows first
// replaces or clears them and relies on nothing left by an earlier test. A test that needs a
// database it can destroy, or a server started with other settings, creates its own local one.
class Pages : public testing_support::ServerSuite {
 protected:
  // Replaces the table's rows with n posts titled "Post 1" (oldest) to "Post n" (newest).
  static void StorePosts(int n) {
    // Clearing first makes n the exact number of rows; with n = 0 the loop does not run and the
    // table stays empty.
    database->exec("delete from posts");
    for (int i = 1; i <= n; ++i) {
      // Post i is dated i days after 2024-01-01, so date order and number order agree: of seven
      // posts, Post 7 (2024-01-08) is the newest and heads page 1.
      database->exec("insert into posts (content, created_at, title, user_id, uuid) values ('<p>Body " +
                     std::to_string(i) + "</p>', timestamptz '2024-01-01 00:00:00+00' + interval '" +
                     std::to_string(i) + " days', 'Post " + std::to_string(i) + "', 1, gen_random_uuid())");
    }
  }

  // The numbers of the "/page?id=" links in the order they appear.
  static std::vector<std::string> PageLinks(const std::string& body) {
    std::vector<std::string> links;
    // The group takes anything up to the closing quote, not just digits, so links such as "-1" are
    // reported too and a malformed number shows up in the comparison.
    std::regex link("href=\"/page\\?id=([^\"]*)\"");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), link); it != std::sregex_iterator(); ++it) {
      links.push_back((*it)[1]);
    }
    return links;
  }

  // The numbers of the linked titles in page order. Requiring the closing anchor tag leaves out
  // any title that is not the text of a link.
  static std::vector<std::string> Titles(const std::string& body) {
    std::vector<std::string> found;
    std::regex title("Post (\\d+)</a>");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), title); it != std::sregex_iterator(); ++it) {
      found.push_back((*it)[1]);
    }
    return found;
  }
};

// The expected values follow from three posts a page. With last = posts / 3 rounded up, First and
// previous appear unless the page is 1, and next and Last unless the page equals last: seven posts
// give last = 3, so page 2 links to 1, 1, 3, 3. A page is 404 once (page - 1) * 3 exceeds the
// number of posts, so six posts still answer page 3 (6 is not above 6) with an empty listing, but
// not page 4.
TEST_F(Pages, ListingsByNumberOfPostsAndPage) {
  struct Case {
    int posts;
    // Goes into the URL as written, so "%2B2" reaches the server as "+2", which counts as 2. Zero
    // and small negative numbers are answered with an empty listing, while both ends of the signed
    // 64-bit range are 404.
    std::string id;
    int status;
    std::vector<std::string> titles;  // newest first
    std::vector<std::string> links;   // First, previous, next, Last as shown
  } cases[] = {
      {7, "1", 200, {"7", "6", "5"}, {"2", "3"}},
      {7, "2", 200, {"4", "3", "2"}, {"1", "1", "3", "3"}},
      {7, "3", 200, {"1"}, {"1", "2"}},
      {7, "4", 404, {}, {}},
      {7, "0", 200, {}, {"1", "-1", "1", "3"}},
      {7, "-4", 200, {}, {"1", "-5", "-3", "3"}},
      {7, "%2B2", 200, {"4", "3", "2"}, {"1", "1", "3", "3"}},
      {7, "02", 200, {"4", "3", "2"}, {"1", "1", "3", "3"}},
      {7, "9223372036854775807", 404, {}, {}},
      {7, "-9223372036854775808", 404, {}, {}},
      {3, "1", 200, {"3", "2", "1"}, {}},
      {3, "2", 200, {}, {"1", "1", "3", "1"}},
      {6, "3", 200, {}, {"1", "2", "4", "2"}},
      {6, "4", 404, {}, {}},
      {0, "1", 200, {}, {"2", "0"}},
      {0, "2", 404, {}, {}},
      {0, "0", 200, {}, {"1", "-1"}},
  };
  // No case has -1 posts, so the first case fills the table. After that it is refilled only when
  // the count changes, which is why cases with equal counts stand together.
  int stored = -1;
  for (const auto& c : cases) {
    if (c.posts != stored) StorePosts(stored = c.posts);
    auto response = server->get("/page?id=" + c.id);
    ASSERT_TRUE(response);
    SCOPED_TRACE("posts " + std::to_string(c.posts) + ", id " + c.id);
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->header("Content-Type"), "text/html; charset=utf-8");
    // Error pages are checked for status and content type only.
    if (c.status != 200) continue;
    EXPECT_EQ(Titles(response->body), c.titles);
    EXPECT_EQ(PageLinks(response->body), c.links);
    bool empty = c.titles.empty();
    // Checked in both directions: the message must appear on an empty listing and must be absent
    // when posts are shown.
    EXPECT_EQ(response->body.find("No posts to show.") != std::string::npos, empty);
  }
}

// The stored post makes page 1 exist, so a 404 here comes from the id and not from a lack of
// posts. Spaces before or after the number (%20) are refused, and so is a number of twenty digits,
// which does not fit in 64 bits.
TEST_F(Pages, UnreadablePageNumbersAnswer404) {
  StorePosts(1);
  for (const char* id : {"", "abc", "1.5", "%201", "99999999999999999999", "1%20"}) {
    auto response = server->get(std::string("/page?id=") + id);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 404) << id;
  }
  auto none = server->get("/page");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 404);
  // The first of two id parameters counts: 1 is used, and the unreadable second value does no
  // harm.
  auto twice = server->get("/page?id=1&id=abc");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->status, 200);
}

TEST_F(Pages, PostAndAboutPages) {
  database->exec("delete from posts");
  // The UUID is fixed so that the requests below can name the post.
  database->exec(
      "insert into posts (content, created_at, title, user_id, uuid) values ('<p>Raw <em>markup</em></p>', now(), "
      "'Fish & <Chips> +1', 1, 'a3c4e2b0-1d2f-4e5a-8b7c-9d0e1f2a3b4c')");
  auto post = server->get("/post/read?id=a3c4e2b0-1d2f-4e5a-8b7c-9d0e1f2a3b4c");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 200);
  // The content is markup and must reach the page unescaped, whereas the title is text and must be
  // escaped, down to "+" as &#43;.
  EXPECT_NE(post->body.find("<p>Raw <em>markup</em></p>"), std::string::npos);
  EXPECT_NE(post->body.find("Fish &amp; &lt;Chips&gt; &#43;1"), std::string::npos);

  // The hexadecimal digits of a UUID may be in either case; this is the same post as above.
  auto upper = server->get("/post/read?id=A3C4E2B0-1D2F-4E5A-8B7C-9D0E1F2A3B4C");
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->status, 200);

  // No id, an id that is not a UUID, and a well-formed UUID that no row has get the same status.
  for (const char* target :
       {"/post/read", "/post/read?id=nope", "/post/read?id=00000000-0000-4000-8000-000000000000"}) {
    auto missing = server->get(target);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404) << target;
  }

  auto about = server->get("/about");
  ASSERT_TRUE(about);
  EXPECT_EQ(about->status, 200);
  EXPECT_NE(about->body.find("quillnest v3.0.6 also uses:"), std::string::npos);

  auto head = server->get("/about", "HEAD");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  // A HEAD answer must announce the length of the body that GET sent, although it carries none
  // itself.
  EXPECT_EQ(head->header("Content-Length"), std::to_string(about->body.size()));
}

TEST_F(Pages, EveryHandlerFailureIsLoggedOnceWithItsKeys) {
  StorePosts(1);
  std::string before = server->log();
  // The named delimiter is needed because the pattern itself contains a closing parenthesis
  // followed by a quote, which would end a plain raw string.
  const std::string prefix =
      R"re(^\{"level":"error","timestamp":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d{4})","caller":"quillnest/handlers\.cpp:\d+",)re";
  struct Case {
    std::string target;
    std::string rest;  // after the caller, up to the stack trace
  } cases[] = {
      {"/page?id=abc",
       R"("msg":"Failed to convert specified id to page","pid":\d+,"path":"/page","id":"abc","error":"(\\.|[^"\\])+",)"},
      {"/page",
       R"("msg":"Failed to convert specified id to page","pid":\d+,"path":"/page","id":"","error":"(\\.|[^"\\])+",)"},
      {"/page?id=5",
       R"("msg":"Failed to locate requested page by id","pid":\d+,"path":"/page","id":"5","error":"PostgresPageReader: requested page does not exist",)"},
      {"/post/read?id=nope",
       R"("msg":"Failed to find post by UUID","pid":\d+,"path":"/post/read","uuid":"nope","error":"(\\.|[^"\\])+",)"},
      {"/page?id=%22%5C%0A%01%FF",
       R"("msg":"Failed to convert specified id to page","pid":\d+,"path":"/page","id":"\\"\\\\\\n\\u0001\\ufffd","error":"(?:[^"\\]|\\.)*",)"},
  };
  for (const auto& c : cases) {
    // The log keeps growing over the whole suite, so its size before the request marks where this
    // request's output starts.
    std::size_t already = server->log().size();
    auto response = server->get(c.target);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 404) << c.target;
    std::string logged = server->log().substr(already);
    // One event is one line, so counting newlines catches both a missing and a repeated event.
    ASSERT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
    // The prefix is anchored at the start and the stack trace at the end, so the keys must come in
    // this order with nothing before, between or after them.
    EXPECT_TRUE(std::regex_search(logged, std::regex(prefix + c.rest + R"("stacktrace":".*"\}\n$)")))
        << c.target << "\n"
        << logged;
  }
  // Error pages, redirects and the file trees log nothing.
  std::size_t already = server->log().size();
  for (const char* quiet : {"/nothing", "/", "/assets/", "/assets/nothing", "/about"}) server->get(quiet);
  server->get("/", "DELETE");
  EXPECT_EQ(server->log().substr(already), "");
}

TEST_F(Pages, WithTheDatabaseGoneListingsFailAndOtherPagesStillWork) {
  // This test drops its database, so it must not use the one that the suite shares.
  testing_support::TestDatabase doomed;
  doomed.exec(
      "insert into posts (content, created_at, title, user_id, uuid) values ('x', now(), 'x', 1, gen_random_uuid())");
  testing_support::ServerProcess server({.dsn = doomed.dsn()});
  ASSERT_TRUE(server.ready()) << server.log();
  auto statusOf = [&server](const std::string& target) { return testing_support::StatusOf(server.get(target)); };
  // Shows that the listing worked before the drop, so the failure afterwards is due to the lost
  // database.
  ASSERT_EQ(statusOf("/page?id=1"), 200);
  doomed.drop();
  // A listing that fails for want of a database gets the same status and log message as a page
  // that does not exist.
  EXPECT_EQ(statusOf("/page?id=1"), 404);
  EXPECT_EQ(statusOf("/about"), 200);
  EXPECT_EQ(statusOf("/nothing"), 404);
  EXPECT_NE(server.log().find("Failed to locate requested page by id"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(Pages, APostAddedWithInkdropShowsOnTheNextRequest) {
  StorePosts(0);
  testing_support::TempDir home;
  // inkdrop finds the database through this file, below the directory that QUILLNEST_HOME names.
  home.write("etc/quillnest.toml", "DBConnect = \"" + database->dsn() + "\"\n");
  const std::string file = home.write("post.html", "<p>Freshly <em>added</em></p>");
  auto added = testing_support::RunToEnd({
      .program = testing_support::BinaryDir() + "/bin/inkdrop",
      .arguments = {"--file", file, "--title", "Fresh <post>"},
      .environment = {{"QUILLNEST_HOME", home.path()}},
  });
  ASSERT_EQ(added.status, 0) << added.err;

  auto listing = server->get("/page?id=1");
  ASSERT_TRUE(listing);
  EXPECT_NE(listing->body.find("Fresh &lt;post&gt;</a>"), std::string::npos) << listing->body;
  EXPECT_NE(listing->body.find("<p>Freshly <em>added</em></p>"), std::string::npos);
}

// With PGCLIENTENCODING=LATIN1 in both programs' environment, a title and a post holding characters
// that Latin-1 lacks are stored, found and served as the same UTF-8 bytes.
TEST_F(Pages, BothProgramsSpeakUtf8WhateverTheClientEncodingVariable) {
  StorePosts(0);
  const std::map<std::string, std::string> latin1 = {{"PGCLIENTENCODING", "LATIN1"}};
  // An accented e, which Latin-1 has, and a check mark, which it lacks; the content adds a
  // character of four UTF-8 bytes.
  const std::string title = "\xc3\xa9 \xe2\x9c\x93";
  const std::string content = "<p>Done \xe2\x9c\x93, caf\xc3\xa9 \xf0\x9f\x98\x80</p>";
  testing_support::TempDir home;
  home.write("etc/quillnest.toml", "DBConnect = \"" + database->dsn() + "\"\n");
  const std::string file = home.write("post.html", content);
  std::map<std::string, std::string> environment = latin1;
  environment.emplace("QUILLNEST_HOME", home.path());
  auto added = testing_support::RunToEnd({
      .program = testing_support::BinaryDir() + "/bin/inkdrop",
      .arguments = {"--file", file, "--title", title},
      .environment = environment,
  });
  ASSERT_EQ(added.status, 0) << added.err;

  // The variable has to be in the environment when a process starts, hence a separate server.
  testing_support::ServerProcess server({.dsn = database->dsn(), .environment = latin1});
  ASSERT_TRUE(server.ready()) << server.log();
  auto listing = server.get("/page?id=1");
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->status, 200) << server.log();
  EXPECT_NE(listing->body.find(">" + title + "</a>"), std::string::npos) << listing->body;
  EXPECT_NE(listing->body.find(content), std::string::npos);

  std::smatch link;
  // inkdrop was given no UUID, so the link in the listing is the way to learn it.
  ASSERT_TRUE(std::regex_search(listing->body, link, std::regex("/post/read\\?id=[0-9a-f-]{36}")));
  auto post = server.get(link[0]);
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 200) << server.log();
  EXPECT_NE(post->body.find(" " + title + " "), std::string::npos);
  EXPECT_NE(post->body.find(content), std::string::npos);
}

// Every value the column holds, from the dates inkdrop writes for years before 1 and after 294247 to the
// infinities, leaves the listing and the post's page whole and in the database's order.
TEST_F(Pages, PostsOfEveryStorableDateAreListedAndShown) {
  StorePosts(0);
  testing_support::TempDir home;
  home.write("etc/quillnest.toml", "DBConnect = \"" + database->dsn() + "\"\n");
  const std::string file = home.write("post.html", "<p>Dated</p>");
  for (const char* created : {"0-01-01", "2024-05-06", "12345-06-07", "294248-01-01", "294276-12-31"}) {
    auto added = testing_support::RunToEnd({
        .program = testing_support::BinaryDir() + "/bin/inkdrop",
        .arguments = {"--file", file, "--title", std::string("Post ") + created, "--created", created},
        .environment = {{"QUILLNEST_HOME", home.path()}},
    });
    ASSERT_EQ(added.status, 0) << created << ": " << added.err;
  }
  // These rows go in by SQL rather than through inkdrop: a date far before year 1, the last
  // microsecond of 294276 and the two infinities.
  for (const char* created : {"4713-01-01 BC", "294276-12-31 23:59:59.999999", "infinity", "-infinity"}) {
    database->exec(std::string("insert into posts (content, created_at, title, user_id, uuid) values "
                               "('<p>Dated</p>', '") +
                   created + "+00', 'Post " + created + "', 1, gen_random_uuid())");
  }

  std::vector<std::string> listed;
  // Five posts from inkdrop and four from SQL make nine, which fill exactly three pages.
  for (const char* page : {"1", "2", "3"}) {
    auto listing = server->get(std::string("/page?id=") + page);
    ASSERT_TRUE(listing);
    ASSERT_EQ(listing->status, 200) << page << "\n" << server->log();
    // Captures link and title together, so that each listed post's own page can be requested as
    // well.
    std::regex title(R"re(<a href="(/post/read\?id=[0-9a-f-]+)">Post ([^<]*)</a>)re");
    const std::string& body = listing->body;
    for (auto it = std::sregex_iterator(body.begin(), body.end(), title); it != std::sregex_iterator(); ++it) {
      listed.push_back((*it)[2]);
      auto post = server->get((*it)[1]);
      ASSERT_TRUE(post);
      EXPECT_EQ(post->status, 200) << (*it)[2];
    }
  }
  // Newest first: infinity leads and -infinity ends the list, and year 0 comes before 4713 BC
  // because it is later.
  EXPECT_EQ(listed,
            (std::vector<std::string>{"infinity", "294276-12-31 23:59:59.999999", "294276-12-31", "294248-01-01",
                                      "12345-06-07", "2024-05-06", "0-01-01", "4713-01-01 BC", "-infinity"}));
}

}  // namespace
