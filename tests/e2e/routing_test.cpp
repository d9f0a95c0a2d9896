// The routing table over a real socket, against a real database: every kind of path with every method.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/server_process.hpp"

namespace {

using testing_support::HttpResponse;

// The id of the only post that the suite stores, fixed so that the tests can put it into their
// URLs.
constexpr const char* KnownUuid = "0b5f3a44-6c59-4d57-9a36-4f0ea9e6b7c1";

// One database, one directory of files and one server serve all the tests of the suite. The tests
// do nothing but send requests, so they do not depend on the order in which they run.
class Routing : public ::testing::Test {
 protected:
  // The server comes last because its settings need the database's connection string and the path
  // of the directory, which already holds its file.
  static void SetUpTestSuite() {
    database = std::make_unique<testing_support::TestDatabase>();
    database->exec(std::string("insert into posts (content, created_at, title, user_id, uuid) values "
                               "('<p>Hello</p>', now(), 'Hello', 1, '") +
                   KnownUuid + "')");
    staticDir = std::make_unique<testing_support::TempDir>();
    // The text is 18 bytes long; the range tests rely on that length.
    staticDir->write("hello.txt", "hello from static\n");
    server = std::make_unique<testing_support::ServerProcess>(
        testing_support::ServerProcess::Settings{.dsn = database->dsn(), .files = staticDir->path()});
    ASSERT_TRUE(server->ready()) << server->log();
  }
  // The reverse of the setup: the server stops before the files and the database that it uses
  // disappear. Resetting here also keeps this work out of the destruction of static objects after
  // main.
  static void TearDownTestSuite() {
    server.reset();
    staticDir.reset();
    database.reset();
  }

  static std::unique_ptr<testing_support::TestDatabase> database;
  static std::unique_ptr<testing_support::TempDir> staticDir;
  static std::unique_ptr<testing_support::ServerProcess> server;
};

std::unique_ptr<testing_support::TestDatabase> Routing::database;
std::unique_ptr<testing_support::TempDir> Routing::staticDir;
std::unique_ptr<testing_support::ServerProcess> Routing::server;

// The position of a method is its column in PathCase::statuses, so a change here needs the same
// change in each row. PROPFIND stands for methods outside the HTTP core; on "/" it gets 404 where
// the others that are refused get 405.
const char* const Methods[] = {"GET",   "HEAD",    "DELETE", "POST",    "PUT",
                               "TRACE", "OPTIONS", "PATCH",  "CONNECT", "PROPFIND"};

// The expected status for each method, in the order of Methods.
struct PathCase {
  std::string target;
  // Must have as many places as Methods. A row with fewer values compiles, but its missing places
  // become 0, which no answer matches.
  int statuses[10];
};

TEST_F(Routing, EveryMethodOnEveryKindOfPath) {
  const std::string post = std::string("/post/read?id=") + KnownUuid;
  // The rows show several kinds of route. The pages take GET and HEAD and refuse the rest with
  // 405, and paths below /page, /post/read and /about are 405 for every method, GET included.
  // Below /feed, as on unknown paths, every method gets 404. The file trees answer all methods
  // alike: 200 for a file, and 301 for the bare prefix, which lacks its slash.
  const PathCase cases[] = {
      {"/", {302, 405, 405, 405, 405, 405, 405, 405, 405, 404}},
      {"/page?id=1", {200, 200, 405, 405, 405, 405, 405, 405, 405, 405}},
      {post, {200, 200, 405, 405, 405, 405, 405, 405, 405, 405}},
      {"/about", {200, 200, 405, 405, 405, 405, 405, 405, 405, 405}},
      {"/page/", {405, 405, 405, 405, 405, 405, 405, 405, 405, 405}},
      {"/page/x", {405, 405, 405, 405, 405, 405, 405, 405, 405, 405}},
      {"/post/read/", {405, 405, 405, 405, 405, 405, 405, 405, 405, 405}},
      {"/about/x", {405, 405, 405, 405, 405, 405, 405, 405, 405, 405}},
      {"/feed", {200, 200, 405, 405, 405, 405, 405, 405, 405, 405}},
      {"/feed/", {404, 404, 404, 404, 404, 404, 404, 404, 404, 404}},
      {"/feed/x", {404, 404, 404, 404, 404, 404, 404, 404, 404, 404}},
      {"/assets/css/pico.min.css", {200, 200, 200, 200, 200, 200, 200, 200, 200, 200}},
      {"/static/hello.txt", {200, 200, 200, 200, 200, 200, 200, 200, 200, 200}},
      {"/assets", {301, 301, 301, 301, 301, 301, 301, 301, 301, 301}},
      {"/static", {301, 301, 301, 301, 301, 301, 301, 301, 301, 301}},
      {"/nothing", {404, 404, 404, 404, 404, 404, 404, 404, 404, 404}},
  };
  for (const auto& c : cases) {
    for (std::size_t m = 0; m < std::size(Methods); ++m) {
      auto response = server->get(c.target, Methods[m]);
      ASSERT_TRUE(response) << Methods[m] << " " << c.target;
      EXPECT_EQ(response->status, c.statuses[m]) << Methods[m] << " " << c.target;
      // Holds for every status, so redirects and error pages must also leave out the body for
      // HEAD.
      if (std::string(Methods[m]) == "HEAD") {
        EXPECT_EQ(response->body, "") << c.target;
      }
      if (response->status == 405) {
        EXPECT_FALSE(response->header("Allow")) << Methods[m] << " " << c.target;
      }
    }
  }
}

// The headers of an answer but Date; a multipart boundary, random on each answer, reads "*".
std::vector<std::pair<std::string, std::string>> HeadersButDate(const HttpResponse& response) {
  std::vector<std::pair<std::string, std::string>> kept;
  // Takes each pair by copy, because the value may be changed below while the response is const.
  for (auto [name, value] : response.headers) {
    if (name == "Date") continue;
    if (const auto boundary = value.find("boundary="); boundary != std::string::npos) {
      // 9 is the length of "boundary=", so everything after the equals sign is replaced.
      value.replace(boundary + 9, std::string::npos, "*");
    }
    kept.emplace_back(name, value);
  }
  return kept;
}

// HEAD answers carry what GET answers carry, Content-Length included, on every kind of route but "/",
// where the table gives HEAD an entry of its own (405).
TEST_F(Routing, HeadAnswersCarryTheStatusAndHeadersOfGet) {
  // Fetched first because the last case sends this file's own modification time back to the
  // server.
  auto file = server->get("/static/hello.txt");
  ASSERT_TRUE(file && file->header("Last-Modified"));
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // The cases go beyond plain pages to redirects, directory listings, errors, single, multiple and
  // unsatisfiable ranges, and conditional requests, as these answers have differing sets of
  // headers.
  const struct Case {
    std::string target;
    Headers headers;
  } cases[] = {
      {"/page?id=1", {}},
      {std::string("/post/read?id=") + KnownUuid, {}},
      {"/about", {}},
      {"/feed", {}},
      {"/feed", {{"If-None-Match", "*"}}},
      {"/page?id=abc", {}},
      {"/post/read?id=nope", {}},
      {"/page/", {}},
      {"/about/x", {}},
      {"/feed/", {}},
      {"/nothing", {}},
      {"/page/../about", {}},
      {"//about", {}},
      {"/assets", {}},
      {"/static?x=1", {}},
      {"/assets/", {}},
      {"/assets/css/", {}},
      {"/assets/templates", {}},
      {"/static/", {}},
      {"/assets/css/pico.min.css", {}},
      {"/assets/js/htmx.min.js", {}},
      {"/static/hello.txt", {}},
      {"/static/index.html", {}},
      {"/static/missing.txt", {}},
      {"/%61ssets/css/pico.min.css", {}},
      {"/assets/css/pico.min.css", {{"Range", "bytes=0-9"}}},
      {"/static/hello.txt", {{"Range", "bytes=0-4,6-9"}}},
      {"/static/hello.txt", {{"Range", "bytes=100-"}}},
      {"/static/hello.txt", {{"If-Modified-Since", *file->header("Last-Modified")}}},
  };
  for (const auto& c : cases) {
    auto get = server->get(c.target, "GET", c.headers);
    auto head = server->get(c.target, "HEAD", c.headers);
    ASSERT_TRUE(get && head) << c.target;
    EXPECT_EQ(head->status, get->status) << c.target;
    // Compares lists of pairs, so the order of the fields and any repeated field must agree as
    // well.
    EXPECT_EQ(HeadersButDate(*head), HeadersButDate(*get)) << c.target;
    EXPECT_EQ(head->body, "") << c.target;
    // Equal headers could both be wrong, so the length is also measured against the body that GET
    // really sent. Answers without the field are passed over.
    if (get->header("Content-Length")) {
      EXPECT_EQ(get->header("Content-Length"), std::to_string(get->body.size())) << c.target;
    }
  }
  // A listing has a body under GET, so HEAD must not announce a length of 0; leaving the field out
  // is accepted.
  auto assets = server->get("/assets/", "HEAD");
  ASSERT_TRUE(assets);
  EXPECT_NE(assets->header("Content-Length"), "0");
}

TEST_F(Routing, ErrorPagesAreHtmlWithTheirStatus) {
  // The first element names std::tuple so that the list has an element type, to which the second
  // pair of braces is then converted.
  for (auto [method, target, status] : {std::tuple{"GET", "/no-such-path", 404}, {"DELETE", "/", 405}}) {
    auto response = server->get(target, method);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, status);
    EXPECT_EQ(response->header("Content-Type"), "text/html; charset=utf-8");
    // The page starts with a line break before the doctype, and the comparison includes it.
    EXPECT_TRUE(response->body.starts_with("\n<!DOCTYPE html>")) << response->body;
    EXPECT_NE(response->body.find("<h1>" + std::to_string(status) + "</h1>"), std::string::npos) << response->body;
  }
  auto head = server->get("/no-such-path", "HEAD");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 404);
  EXPECT_EQ(head->header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(head->body, "");
}

TEST_F(Routing, RedirectsKeepTheQuery) {
  // The slash goes in before the query, so "/static?x=1" leads to "/static/?x=1". Dot segments and
  // doubled slashes are tidied with a permanent redirect (301), while the start page uses a
  // temporary one (302).
  struct Case {
    const char* target;
    int status;
    const char* location;
  } cases[] = {
      {"/", 302, "/page?id=1"},          {"/assets", 301, "/assets/"},       {"/static?x=1", 301, "/static/?x=1"},
      {"/page/../about", 301, "/about"}, {"//page?id=2", 301, "/page?id=2"},
  };
  for (const auto& c : cases) {
    auto response = server->get(c.target);
    ASSERT_TRUE(response) << c.target;
    EXPECT_EQ(response->status, c.status) << c.target;
    EXPECT_EQ(response->header("Location"), c.location) << c.target;
  }
  // The redirect also has an HTML body with a link to its target.
  auto home = server->get("/");
  ASSERT_TRUE(home);
  EXPECT_EQ(home->header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(home->body.find("/page?id=1"), std::string::npos);
}

TEST_F(Routing, AsteriskTargetsAndEscapedPrefixes) {
  // "*" is not a path, so the request line is written out by hand and sent as raw bytes.
  auto options = testing_support::ParseResponses(
      testing_support::RawExchange(server->port(), "OPTIONS * HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  ASSERT_EQ(options.size(), 1u);
  EXPECT_EQ(options[0].status, 200);
  EXPECT_EQ(options[0].body, "");

  // This request does not ask for the connection to be closed; the server must do so itself after
  // the 400.
  auto get = testing_support::ParseResponses(
      testing_support::RawExchange(server->port(), "GET * HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_EQ(get.size(), 1u);
  EXPECT_EQ(get[0].status, 400);
  EXPECT_EQ(get[0].header("Connection"), "close");

  // %61 is the letter a. The prefix of a file tree must be written literally, so the escaped form
  // finds nothing and gets the plain-text 404 instead of the HTML error page.
  auto escaped = server->get("/%61ssets/css/pico.min.css");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->status, 404);
  EXPECT_EQ(escaped->body, "404 page not found\n");
  EXPECT_EQ(escaped->header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(escaped->header("Content-Type"), "text/plain; charset=utf-8");

  // A page's route, by contrast, is matched after decoding, so the same escape leads to About.
  auto decodedSegment = server->get("/%61bout");
  ASSERT_TRUE(decodedSegment);
  EXPECT_EQ(decodedSegment->status, 200);
}

TEST_F(Routing, AssetTree) {
  auto css = server->get("/assets/css/pico.min.css");
  ASSERT_TRUE(css);
  EXPECT_EQ(css->header("Content-Type"), "text/css; charset=utf-8");
  // The exact size of the file, which returns in the Content-Range below; whoever replaces the
  // stylesheet has to change both.
  EXPECT_EQ(css->body.size(), 82194u);
  // Files in this tree carry no modification time, unlike those under /static/.
  EXPECT_FALSE(css->header("Last-Modified"));

  auto js = server->get("/assets/js/htmx.min.js");
  ASSERT_TRUE(js);
  EXPECT_EQ(js->status, 200);
  EXPECT_EQ(js->body, "");

  auto listing = server->get("/assets/");
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->status, 200);
  for (const char* entry : {"css/", "js/", "templates/"}) {
    EXPECT_NE(listing->body.find(entry), std::string::npos) << entry;
  }
  // Templates are served as their source text and not as rendered pages.
  auto source = server->get("/assets/templates/post.html");
  ASSERT_TRUE(source);
  EXPECT_EQ(source->status, 200);
  EXPECT_NE(source->body.find("hx-boost=\"false\""), std::string::npos);

  auto range = server->get("/assets/css/pico.min.css", "GET", {{"Range", "bytes=0-9"}});
  ASSERT_TRUE(range);
  EXPECT_EQ(range->status, 206);
  // Both ends of a byte range are included, so 0-9 is ten bytes.
  EXPECT_EQ(range->body, css->body.substr(0, 10));
  EXPECT_EQ(range->header("Content-Range"), "bytes 0-9/82194");

  auto outside = server->get("/assets/../../etc/passwd");
  ASSERT_TRUE(outside);
  // Any answer but success will do, since what matters is that the path does not lead out of the
  // tree.
  EXPECT_NE(outside->status, 200);
}

TEST_F(Routing, StaticTree) {
  auto file = server->get("/static/hello.txt");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->body, "hello from static\n");
  ASSERT_TRUE(file->header("Last-Modified"));

  // The file has not changed since its own modification time, so the server answers 304.
  auto notModified = server->get("/static/hello.txt", "GET", {{"If-Modified-Since", *file->header("Last-Modified")}});
  ASSERT_TRUE(notModified);
  EXPECT_EQ(notModified->status, 304);

  // Two separate ranges, "hello" and "from", cannot share one plain body, so they come as parts of
  // a multipart answer.
  auto ranges = server->get("/static/hello.txt", "GET", {{"Range", "bytes=0-4,6-9"}});
  ASSERT_TRUE(ranges);
  EXPECT_EQ(ranges->status, 206);
  EXPECT_TRUE(ranges->header("Content-Type").value_or("").starts_with("multipart/byteranges; boundary="));

  // The range starts at byte 100 of an 18-byte file, so nothing can be sent; the answer names the
  // real size instead.
  auto unsatisfiable = server->get("/static/hello.txt", "GET", {{"Range", "bytes=100-"}});
  ASSERT_TRUE(unsatisfiable);
  EXPECT_EQ(unsatisfiable->status, 416);
  EXPECT_EQ(unsatisfiable->header("Content-Range"), "bytes */18");

  auto listing = server->get("/static/");
  ASSERT_TRUE(listing);
  EXPECT_NE(listing->body.find("hello.txt"), std::string::npos);

  // The same climb out of the directory in three spellings: plain dots, escaped dots and escaped
  // slashes. The status is left open; the body must not contain "root:", which a Unix account file
  // normally does.
  for (const char* attempt :
       {"/static/../../../etc/passwd", "/static/%2e%2e/%2e%2e/etc/passwd", "/static/..%2f..%2fetc/passwd"}) {
    auto response = server->get(attempt);
    ASSERT_TRUE(response) << attempt;
    EXPECT_EQ(response->body.find("root:"), std::string::npos) << attempt;
  }
}

}  // namespace
