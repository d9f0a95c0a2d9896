#include <gtest/gtest.h>

#include <string>

#include "platform/http/request.hpp"
#include "platform/http/response_recorder.hpp"
#include "platform/mux/router.hpp"
#include "platform/url/escape.hpp"
#include "tests/support/request_builder.hpp"
#include "tests/support/run_coroutine.hpp"

namespace {

using platform::http::Request;
using platform::http::ResponseRecorder;
using platform::http::ResponseWriter;
using platform::mux::Router;
using testing_support::MakeRequest;

// Each handler answers with its own name, so a test sees which pattern won.
platform::http::Handler Named(std::string name) {
  return platform::http::Inline([name](ResponseWriter& w, const Request&) { (void)w.write(name); });
}

// The fields of an answer but its Date, in which two answers a second apart differ.
platform::http::Headers WithoutDate(platform::http::Headers headers) {
  headers.erase("Date");
  return headers;
}

// A router shaped like the blog's table, small enough to reason about.
class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* pattern : {"GET /{$}", "HEAD /{$}", "POST /{$}", "GET /page", "/page/", "/page", "/", "/assets/",
                                "/assets/css/", "GET /only-get"}) {
      ASSERT_TRUE(router_.handle(pattern, Named(pattern))) << pattern;
    }
  }

  ResponseRecorder serve(const char* method, const char* target) const {
    ResponseRecorder w;
    testing_support::RunCoroutine(router_.serveHttp(w, MakeRequest(method, target)));
    return w;
  }

  Router router_;
};

TEST_F(RouterTest, ResolvesByMethodGroupThenSpecificity) {
  struct Case {
    const char* method;
    const char* target;
    const char* winner;
  } cases[] = {
      {"GET", "/", "GET /{$}"},
      {"HEAD", "/", "HEAD /{$}"},  // its own method before the GET rule
      {"POST", "/", "POST /{$}"},
      {"PROPFIND", "/", "/"},  // no pattern of its method: the catch-all
      {"GET", "/page", "GET /page"},
      {"HEAD", "/page", "GET /page"},  // HEAD falls back to GET
      {"POST", "/page", "/page"},
      {"GET", "/page/", "/page/"},
      {"GET", "/page/x/y", "/page/"},
      {"GET", "/pages", "/"},                        // segments, not text prefixes
      {"GET", "/Page", "/"},                         // case-sensitive
      {"GET", "/%70age", "GET /page"},               // decoded segments
      {"GET", "/page?id=3", "GET /page"},            // query plays no part
      {"GET", "/assets/css/x.css", "/assets/css/"},  // longer subtree wins
      {"GET", "/assets/js/x.js", "/assets/"},
      {"GET", "/nothing", "/"},
  };
  for (const auto& c : cases) {
    ResponseRecorder w = serve(c.method, c.target);
    EXPECT_EQ(w.status(), 200) << c.method << " " << c.target;
    EXPECT_EQ(w.body(), c.winner) << c.method << " " << c.target;
  }
}

TEST_F(RouterTest, RedirectsToTheCleanPathKeepingTheQuery) {
  struct Case {
    const char* method;
    const char* target;
    const char* location;
  } cases[] = {
      {"GET", "/page/../about", "/about"},
      {"GET", "//page?id=2", "/page?id=2"},
      {"GET", "/a/./b/", "/a/b/"},
      {"GET", "/..", "/"},
      {"GET", "/%2e%2e/page", "/page"},
      {"GET", "/assets", "/assets/"},  // only the subtree root matches with a slash added
      {"POST", "/assets?x=1", "/assets/?x=1"},
      {"GET", "/assets/css", "/assets/css/"},
      {"GET", "/x//assets", "/x/assets"},
  };
  for (const auto& c : cases) {
    ResponseRecorder w = serve(c.method, c.target);
    EXPECT_EQ(w.status(), 301) << c.target;
    EXPECT_EQ(w.sentHeaders().get("Location"), c.location) << c.target;
  }
  ResponseRecorder get = serve("GET", "/page/../about?q=<b>");
  EXPECT_EQ(get.sentHeaders().get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(get.body(), "<a href=\"/about?q=&lt;b&gt;\">Moved Permanently</a>.\n");
}

// The server leaves a HEAD answer's body out but sends its length: the router's own answers must write
// for HEAD what they write for GET. "/" is the exception, having a HEAD pattern of its own.
TEST_F(RouterTest, HeadGetsTheStatusHeadersAndBodyOfGet) {
  for (const char* target :
       {"/page", "/page/x", "/nothing", "/page/../page?id=1", "//page", "/assets", "/assets/css", "/only-get/", "*"}) {
    ResponseRecorder get = serve("GET", target);
    ResponseRecorder head = serve("HEAD", target);
    EXPECT_EQ(head.status(), get.status()) << target;
    EXPECT_TRUE(WithoutDate(head.sentHeaders()) == WithoutDate(get.sentHeaders())) << target;
    EXPECT_EQ(head.body(), get.body()) << target;
  }
  EXPECT_EQ(serve("HEAD", "/assets").body(), "<a href=\"/assets/\">Moved Permanently</a>.\n");
}

TEST_F(RouterTest, ConnectIsMatchedUncleaned) {
  ResponseRecorder w = serve("CONNECT", "/page/../page");
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.body(), "/page/");
}

TEST_F(RouterTest, AsteriskTarget) {
  ResponseRecorder options = serve("OPTIONS", "*");
  EXPECT_EQ(options.status(), 200);
  EXPECT_EQ(options.body(), "");
  ResponseRecorder get = serve("GET", "*");
  EXPECT_EQ(get.status(), 400);
  EXPECT_EQ(get.sentHeaders().get("Connection"), "close");
}

TEST(Router, UnmatchedPathsGetPlainTextAnswers) {
  Router router;
  ASSERT_TRUE(router.handle("GET /x", Named("x")));
  ASSERT_TRUE(router.handle("PUT /x", Named("x")));
  ResponseRecorder missing;
  testing_support::RunCoroutine(router.serveHttp(missing, MakeRequest("GET", "/y")));
  EXPECT_EQ(missing.status(), 404);
  EXPECT_EQ(missing.body(), "404 page not found\n");
  EXPECT_EQ(missing.sentHeaders().get("X-Content-Type-Options"), "nosniff");

  ResponseRecorder wrongMethod;
  testing_support::RunCoroutine(router.serveHttp(wrongMethod, MakeRequest("POST", "/x")));
  EXPECT_EQ(wrongMethod.status(), 405);
  EXPECT_EQ(wrongMethod.sentHeaders().get("Allow"), "GET, HEAD, PUT");
}

TEST(Router, RefusesRepeatedConflictingAndMalformedPatterns) {
  Router router;
  for (const char* pattern : {"/a/", "GET /a/", "/a", "GET /a", "/a/{$}", "/", "/{$}"}) {
    ASSERT_TRUE(router.handle(pattern, Named(pattern))) << pattern;
  }
  for (const char* pattern : {"/a/", "GET /a", "GET  /a", "/%61", "/a/{$}", "/{$}",  // repeats
                              "", "a", "GET", "G(T /a", "/a/../b", "//a", "/{id}", "/a{$}"}) {
    auto status = router.handle(pattern, Named(pattern));
    EXPECT_FALSE(status) << pattern;
  }
  EXPECT_FALSE(router.handle("/b", nullptr));
}

}  // namespace
