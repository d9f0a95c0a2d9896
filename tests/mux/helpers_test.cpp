#include <gtest/gtest.h>

#include "tests/support/run_coroutine.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response_recorder.hpp"
#include "platform/mux/redirect.hpp"
#include "platform/mux/strip_prefix.hpp"

namespace {

using platform::http::Request;
using platform::http::ResponseRecorder;
using platform::http::ResponseWriter;

TEST(Redirect, SetsLocationAndAShortPageForGet) {
  Request get;
  get.method = "GET";
  ResponseRecorder w;
  platform::mux::Redirect(w, get, "/page?id=1", 302);
  EXPECT_EQ(w.status(), 302);
  EXPECT_EQ(w.sent_headers().get("Location"), "/page?id=1");
  EXPECT_EQ(w.sent_headers().get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(w.body(), "<a href=\"/page?id=1\">Found</a>.\n");

  Request post;
  post.method = "POST";
  ResponseRecorder posted;
  platform::mux::Redirect(posted, post, "/a b\r\nX: y", 303);
  EXPECT_EQ(posted.sent_headers().get("Location"), "/a%20b%0D%0AX:%20y");
  EXPECT_FALSE(posted.sent_headers().has("Content-Type"));
  EXPECT_EQ(posted.body(), "");
}

TEST(StripPrefix, HandsOnShortenedCopyOrAnswers404) {
  Request seen;
  auto handler = platform::mux::StripPrefix("/assets/", platform::http::Inline([&](ResponseWriter& w, const Request& r) {
    seen = r;
    (void)w.write("ok");
  }));
  struct Case {
    const char* path;
    const char* raw_path;
    int status;
    const char* stripped_path;
    const char* stripped_raw;
  } cases[] = {
      {"/assets/css/a b.css", "/assets/css/a%20b.css", 200, "css/a b.css", "css/a%20b.css"},
      {"/assets/", "/assets/", 200, "", ""},
      {"/assets/x", "", 200, "x", ""},
      {"/assets/css/x.css", "/%61ssets/css/x.css", 404, "", ""},
      {"/other/x", "/other/x", 404, "", ""},
  };
  for (const auto& c : cases) {
    seen = Request{};
    Request r;
    r.method = "GET";
    r.path = c.path;
    r.raw_path = c.raw_path;
    ResponseRecorder w;
    testing_support::RunCoroutine(handler(w, r));
    EXPECT_EQ(w.status(), c.status) << c.path;
    EXPECT_EQ(seen.path, c.stripped_path) << c.path;
    EXPECT_EQ(seen.raw_path, c.stripped_raw) << c.path;
    EXPECT_EQ(r.path, c.path);  // the caller's request stays as it was
    if (c.status == 404) {
      EXPECT_EQ(w.body(), "404 page not found\n");
      EXPECT_EQ(w.sent_headers().get("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(w.sent_headers().get("X-Content-Type-Options"), "nosniff");
    }
  }
}

}  // namespace
