// The server's handlers and error pages in memory: fake readers that fail on purpose, page maps with
// entries missing, and a response that stops taking bytes part-way.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/http/entity_tag.hpp"
#include "platform/http/response_recorder.hpp"
#include "quillnest/quillnest.hpp"
#include "tests/support/fake_readers.hpp"
#include "tests/support/process.hpp"
#include "tests/support/request_builder.hpp"
#include "tests/support/run_coroutine.hpp"

namespace {

using platform::http::Request;
using platform::http::ResponseRecorder;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testing_support::FakePageReader;
using testing_support::FakePostReader;

constexpr std::string_view ErrorSentence = "Something went wrong. Wait a minute and try again later.";

// A server whose log goes to a file that the test reads back.
class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override { build(web::Pages()); }

  // Replaces the server, both fake readers and the log together. A test must therefore arrange its
  // reader failures after this call, since an earlier one would be wiped, and log() then holds
  // just the lines written since.
  void build(const web::PageMap& pageMap) {
    pages = pageMap;
    posts = FakePostReader{};
    listing = FakePageReader{};
    if (logFile != nullptr) std::fclose(logFile);
    logFile = std::tmpfile();
    config.LogLevel = "info";
    config.Files = dir.path();
    // The environment gets the address of the member, not of the parameter, because callers may
    // pass a temporary such as web::Pages() that is gone before the first request.
    quillnest::Environment environment{.pages = &pages, .logOutput = {.fd = fileno(logFile), .errorFd = 2}};
    auto built = quillnest::NewQuillNest(config, posts, listing, environment);
    // A failed ASSERT returns from this function alone, which must return void for it; the calling
    // test carries on.
    ASSERT_TRUE(built) << built.error().message();
    server = std::move(*built);
  }

  void TearDown() override { std::fclose(logFile); }

  std::string log() const {
    std::string text;
    // The server writes through the same open file, so both share one offset. Rewinding lets a
    // test read the log repeatedly, and reading to the end leaves the offset where the next line
    // belongs.
    std::rewind(logFile);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, logFile)) > 0;) text.append(buffer, n);
    return text;
  }

  static Request Get(const std::string& path, const std::string& query = "") {
    return testing_support::MakeRequest("GET", query.empty() ? path : path + "?" + query);
  }

  ResponseRecorder serve(const Request& r) {
    ResponseRecorder w;
    testing_support::RunCoroutine(server->serveHttp(w, r));
    return w;
  }

 public:
  testing_support::TempDir dir;
  config::Configuration config;
  FakePostReader posts;
  FakePageReader listing;
  web::PageMap pages;
  std::FILE* logFile = nullptr;
  // Members are destroyed in reverse order of declaration, so the server, declared last, goes
  // before the page map and the readers it was built with.
  std::unique_ptr<quillnest::QuillNest> server;
};

TEST_F(HandlerTest, ListingReadsPageThenCountAndRendersAsHtml) {
  // %2B is an encoded plus sign, so the first id is "+2", which parses as page 2; the second id is
  // ignored.
  auto w = serve(Get("/page", "id=%2B2&id=3"));
  EXPECT_EQ(w.status(), 200);
  // The fake notes its calls in order: the page read with its number, then the query for the last
  // page.
  EXPECT_EQ(listing.calls, "P2M");
  EXPECT_EQ(w.sentHeaders().get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_THAT(w.body(), HasSubstr("Post 2"));
  EXPECT_THAT(w.body(), Not(HasSubstr("Post 3")));
  EXPECT_EQ(log(), "");
}

TEST_F(HandlerTest, FeedReadsTheNewestPostsAndRevalidatesByItsEntityTag) {
  Request r = Get("/feed");
  r.headers.add("Host", "blog.example");
  auto w = serve(r);
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(listing.calls, "N20");
  EXPECT_EQ(w.sentHeaders().get("Content-Type"), "application/atom+xml; charset=utf-8");
  EXPECT_EQ(w.sentHeaders().get("Content-Length"), std::to_string(w.body().size()));
  const std::string tag(w.sentHeaders().get("ETag").value_or(""));
  EXPECT_EQ(tag, platform::http::StrongEntityTag(w.body()));
  EXPECT_THAT(w.body(), HasSubstr("<link rel=\"alternate\" type=\"text/html\" href=\"http://blog.example/\"/>"));

  Request again = r;
  // If-None-Match uses weak comparison, so the W/ prefix must not prevent a match. The 304 still
  // carries the strong tag.
  again.headers.add("If-None-Match", "W/" + tag);
  auto notModified = serve(again);
  EXPECT_EQ(notModified.status(), 304);
  EXPECT_EQ(notModified.body(), "");
  EXPECT_EQ(notModified.sentHeaders().get("ETag"), tag);
  EXPECT_FALSE(notModified.sentHeaders().has("Content-Type"));

  // The feed's URLs contain the host, so another Host gives another body and another tag; the old
  // tag no longer matches and the full feed is sent.
  Request elsewhere = again;
  elsewhere.headers.set("Host", "other.example");
  EXPECT_EQ(serve(elsewhere).status(), 200);
  EXPECT_EQ(log(), "");
}

// A page or post that cannot be read counts as not found, 404, while a failed count or feed query
// is a 500.
TEST_F(HandlerTest, EachFailureIsLoggedOnceAndAnsweredWithItsErrorPage) {
  struct Case {
    std::string path, query;
    std::function<void(HandlerTest&)> arrange;
    int status;
    std::string event;  // the message and keys expected in the one log line
  } cases[] = {
      {"/page", "id=abc", {}, 404, R"("msg":"Failed to convert specified id to page","pid":)"},
      {"/page", "id=9", [](HandlerTest& t) { t.listing.pageFailure = "no such page"; }, 404,
       R"("msg":"Failed to locate requested page by id","pid":)"},
      {"/page", "id=1", [](HandlerTest& t) { t.listing.maxFailure = "count failed"; }, 500,
       R"("msg":"Failed to compute last possible page","pid":)"},
      {"/post/read", "id=x", [](HandlerTest& t) { t.posts.failure = "no rows"; }, 404,
       R"("msg":"Failed to find post by UUID","pid":)"},
      {"/feed", "", [](HandlerTest& t) { t.listing.newestFailure = "db down"; }, 500,
       R"("msg":"Failed to read newest posts for feed","pid":)"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.path + "?" + c.query);
    // Each case needs fresh readers and an empty log, or an earlier failure would leak into it and
    // the count of one line would not hold. The arranging function runs after this for the same
    // reason.
    build(web::Pages());
    if (c.arrange) c.arrange(*this);
    auto w = serve(Get(c.path, c.query));
    EXPECT_EQ(w.status(), c.status);
    EXPECT_THAT(w.body(), HasSubstr("<h1>" + std::to_string(c.status) + "</h1>"));
    EXPECT_THAT(w.body(), HasSubstr(ErrorSentence));
    const std::string lines = log();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
    EXPECT_THAT(lines, StartsWith(R"({"level":"error")"));
    EXPECT_THAT(lines, HasSubstr(c.event));
  }
}

// Each expected text is one unbroken run of keys, so an extra, missing or reordered key fails it.
// An absent post id is logged as an empty uuid, while the count and feed failures log no id even
// when the query has one.
TEST_F(HandlerTest, LogEventsCarryTheirKeysInOrder) {
  listing.pageFailure = "boom";
  serve(Get("/page", "id=7"));
  EXPECT_THAT(log(), HasSubstr(R"("path":"/page","id":"7","error":"boom","stacktrace":)"));

  build(web::Pages());
  posts.failure = "gone";
  serve(Get("/post/read"));
  EXPECT_THAT(log(), HasSubstr(R"("path":"/post/read","uuid":"","error":"gone","stacktrace":)"));

  build(web::Pages());
  listing.maxFailure = "down";
  serve(Get("/page", "id=1"));
  EXPECT_THAT(log(), HasSubstr(R"("path":"/page","error":"down","stacktrace":)"));

  build(web::Pages());
  listing.newestFailure = "gone";
  serve(Get("/feed", "id=3"));
  EXPECT_THAT(log(), HasSubstr(R"("path":"/feed","error":"gone","stacktrace":)"));
}

TEST_F(HandlerTest, MissingPageEntriesAnswer500WithoutCallingTheReaders) {
  for (const char* path : {"/page", "/post/read", "/about"}) {
    SCOPED_TRACE(path);
    web::PageMap without = web::Pages();
    // The /error entry stays in the map, so the 500 is still a rendered page.
    without.erase(path);
    build(without);
    auto w = serve(Get(path, "id=1"));
    EXPECT_EQ(w.status(), 500);
    EXPECT_THAT(w.body(), HasSubstr("<h1>500</h1>"));
    EXPECT_THAT(log(), HasSubstr(std::string(R"("msg":"Failed to locate templates for requested path","pid":)")));
    EXPECT_THAT(log(), HasSubstr(std::string(R"("path":")") + path + R"(","stacktrace")"));
    if (std::string(path) == "/post/read") {
      EXPECT_EQ(posts.calls, 0u);
    }
  }
}

TEST_F(HandlerTest, WithoutAnErrorPageEveryErrorIsThePlainFallback) {
  web::PageMap without = web::Pages();
  without.erase("/error");
  build(without);
  // Both requests would be a 404 with the error page in place; without it the status becomes 500
  // as well as the text plain.
  for (const char* path : {"/nowhere", "/page"}) {
    auto w = serve(Get(path, "id=zz"));
    EXPECT_EQ(w.status(), 500) << path;
    EXPECT_EQ(w.body(), quillnest::FallbackErrorText) << path;
    EXPECT_EQ(w.body().size(), 66u);
    EXPECT_EQ(w.sentHeaders().get("Content-Type"), "text/plain; charset=utf-8");
  }
}

TEST_F(HandlerTest, ErrorPagesKeepTheirStatusAndSetNoAllowHeader) {
  Request r = Get("/");
  r.method = "DELETE";
  auto w = serve(r);
  EXPECT_EQ(w.status(), 405);
  EXPECT_FALSE(w.sentHeaders().has("Allow"));
  EXPECT_THAT(w.body(), HasSubstr("<h1>405</h1>"));
  EXPECT_EQ(log(), "");
}

TEST_F(HandlerTest, AFailingWriteKeepsTheFirstStatusAndAppendsTheFallback) {
  // The page fails while rendering: 200 is already fixed, the error page and then the fallback follow
  // as far as the writer takes them.
  ResponseRecorder w;
  w.failAfter(100);
  testing_support::RunCoroutine(server->serveHttp(w, Get("/about")));
  EXPECT_EQ(w.status(), 200);
  // The error page tries to set its own status after 200 has gone out, and the recorder counts
  // that attempt instead of applying it.
  EXPECT_GE(w.ignoredStatusWrites(), 1);
  EXPECT_EQ(w.body().size(), 100u);
  EXPECT_THAT(log(), HasSubstr(R"("msg":"Failed to render templates for requested path")"));

  // The error page itself fails part-way: its status stays, the fallback text is attempted after it.
  build(web::Pages());
  ResponseRecorder notFound;
  notFound.failAfter(60);
  testing_support::RunCoroutine(server->serveHttp(notFound, Get("/nowhere")));
  EXPECT_EQ(notFound.status(), 404);
  EXPECT_EQ(notFound.body().size(), 60u);
  // A failure while writing the error page leaves no log line, unlike the failure of /about above.
  EXPECT_EQ(log(), "");
}

TEST_F(HandlerTest, AboutAndIndexNeedNoDatabase) {
  auto about = serve(Get("/about"));
  EXPECT_EQ(about.status(), 200);
  EXPECT_THAT(about.body(), HasSubstr("quillnest v3.0.6 also uses:"));
  EXPECT_EQ(listing.calls, "");
  EXPECT_EQ(posts.calls, 0u);

  auto index = serve(Get("/"));
  EXPECT_EQ(index.status(), 302);
  EXPECT_EQ(index.sentHeaders().get("Location"), "/page?id=1");
}

TEST_F(HandlerTest, ALogOutputNotOpenForWritingFailsTheBuildAndEndsNothing) {
  // The descriptor is valid but read-only, so the build has to check the access mode, not just
  // that the descriptor is open. The failure comes back as an error value.
  const int readOnly = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(readOnly, 0);
  quillnest::Environment environment{.pages = &pages, .logOutput = {.fd = readOnly, .errorFd = 2}};
  auto built = quillnest::NewQuillNest(config, posts, listing, environment);
  ::close(readOnly);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message(),
            "cannot build the logger: log output " + std::to_string(readOnly) + ": not open for writing");
}

TEST_F(HandlerTest, APageThatCannotBeParsedAbortsTheRequest) {
  web::PageMap broken = web::Pages();
  broken["/about"] = "templates/missing.html";
  // Building succeeds even with a template name that does not exist; the fault shows when the page
  // is requested. The request is then aborted with no body and no log line, whereas a missing map
  // entry gives a logged 500.
  build(broken);
  auto w = serve(Get("/about"));
  EXPECT_FALSE(w.abortReason().empty());
  EXPECT_EQ(w.body(), "");
  EXPECT_EQ(log(), "");
}

}  // namespace
