/*
 * Checks the status, Location and body that Redirect writes into a ResponseRecorder, for a GET and
 * for a POST.
 */
#include <gtest/gtest.h>

#include "platform/http/redirect.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response_recorder.hpp"

namespace {

using platform::http::Request;
using platform::http::ResponseRecorder;

TEST(Redirect, SetsLocationAndAShortPageForGet) {
  Request get;
  get.method = "GET";
  ResponseRecorder w;
  platform::http::Redirect(w, get, "/page?id=1", 302);
  EXPECT_EQ(w.status(), 302);
  EXPECT_EQ(w.sentHeaders().get("Location"), "/page?id=1");
  EXPECT_EQ(w.sentHeaders().get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(w.body(), "<a href=\"/page?id=1\">Found</a>.\n");

  Request post;
  post.method = "POST";
  ResponseRecorder posted;
  platform::http::Redirect(posted, post, "/a b\r\nX: y", 303);
  // CR and LF come out as %0D%0A, so the target cannot end the Location line and start a field
  // "X".
  EXPECT_EQ(posted.sentHeaders().get("Location"), "/a%20b%0D%0AX:%20y");
  // The page is written for the GET only.
  EXPECT_FALSE(posted.sentHeaders().has("Content-Type"));
  EXPECT_EQ(posted.body(), "");
}

}  // namespace
