/*
 * Checks that StripPrefix shortens both the decoded and the raw path before calling the inner
 * handler, or answers 404 itself. The inner handler stores the request it gets in seen, which is
 * compared with the table after each call.
 */
#include <gtest/gtest.h>

#include "platform/http/request.hpp"
#include "platform/http/response_recorder.hpp"
#include "platform/mux/strip_prefix.hpp"
#include "tests/support/run_coroutine.hpp"

namespace {

using platform::http::Request;
using platform::http::ResponseRecorder;
using platform::http::ResponseWriter;

TEST(StripPrefix, HandsOnShortenedCopyOrAnswers404) {
  Request seen;
  auto handler =
      platform::mux::StripPrefix("/assets/", platform::http::Inline([&](ResponseWriter& w, const Request& r) {
                                   seen = r;
                                   (void)w.write("ok");
                                 }));
  // The prefix must head the raw path as written: "/%61ssets/css/x.css" gives 404 although its
  // decoded path matches. An empty raw path does not prevent a match and stays empty.
  struct Case {
    const char* path;
    const char* rawPath;
    int status;
    const char* strippedPath;
    const char* strippedRaw;
  } cases[] = {
      {"/assets/css/a b.css", "/assets/css/a%20b.css", 200, "css/a b.css", "css/a%20b.css"},
      {"/assets/", "/assets/", 200, "", ""},
      {"/assets/x", "", 200, "x", ""},
      {"/assets/css/x.css", "/%61ssets/css/x.css", 404, "", ""},
      {"/other/x", "/other/x", 404, "", ""},
  };
  for (const auto& c : cases) {
    // Without this reset a 404 case would still show the request of the case before it.
    seen = Request{};
    Request r;
    r.method = "GET";
    r.path = c.path;
    r.rawPath = c.rawPath;
    ResponseRecorder w;
    testing_support::RunCoroutine(handler(w, r));
    EXPECT_EQ(w.status(), c.status) << c.path;
    EXPECT_EQ(seen.path, c.strippedPath) << c.path;
    EXPECT_EQ(seen.rawPath, c.strippedRaw) << c.path;
    EXPECT_EQ(r.path, c.path);  // the caller's request stays as it was
    if (c.status == 404) {
      EXPECT_EQ(w.body(), "404 page not found\n");
      EXPECT_EQ(w.sentHeaders().get("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(w.sentHeaders().get("X-Content-Type-Options"), "nosniff");
    }
  }
}

}  // namespace
