// Random request paths through the router, the prefix stripper and both file trees.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/files/directory_file_system.hpp"
#include "platform/files/embedded_file_system.hpp"
#include "platform/files/file_server.hpp"
#include "platform/http/detail/request_parser.hpp"
#include "platform/http/response_recorder.hpp"
#include "platform/mux/router.hpp"
#include "platform/mux/strip_prefix.hpp"
#include "tests/robustness/mutator.hpp"
#include "tests/support/process.hpp"
#include "tests/support/run_coroutine.hpp"
#include "web/web.hpp"

namespace {

using platform::http::Request;
using platform::http::ResponseRecorder;
using robustness::Mutator;

// Content of files beside the served directory, which no request may reach.
const std::string Sentinel = "SENTINEL-outside-the-root";

// Tokens for building and breaking paths: separators, dot segments, the same percent-encoded,
// malformed escapes, bytes that are not UTF-8, and names from the served trees and from beside the
// served directory.
const std::vector<std::string>& PathPieces() {
  // The NUL piece is built with a count, because a string made from the literal "\0" would end at
  // its first character and be empty. The last piece, 300 letters, is longer than the 255 bytes
  // that common Linux file systems allow for one name.
  static const std::vector<std::string> Pieces = {"/",
                                                  "//",
                                                  ".",
                                                  "..",
                                                  "../",
                                                  "./",
                                                  "%2e",
                                                  "%2E%2e",
                                                  "%2f",
                                                  "%2F",
                                                  "%5c",
                                                  "\\",
                                                  "%00",
                                                  std::string(1, '\0'),
                                                  "%",
                                                  "%z",
                                                  "%zz",
                                                  "%ff",
                                                  "\xff",
                                                  "\xc3\xa9",
                                                  "%c3%a9",
                                                  "?",
                                                  "??",
                                                  "#",
                                                  ";",
                                                  "~",
                                                  " ",
                                                  "%20",
                                                  "+",
                                                  "static",
                                                  "static/",
                                                  "assets/",
                                                  "css",
                                                  "pico.min.css",
                                                  "index.html",
                                                  "hello.txt",
                                                  "sub",
                                                  "secret.txt",
                                                  "root2",
                                                  "root",
                                                  "page",
                                                  "about",
                                                  "post/read",
                                                  "{$}",
                                                  std::string(300, 'a')};
  return Pieces;
}

// Range headers from well formed to absurd: open-ended, suffix, reversed, out of order, another
// unit, and numbers at and beyond the largest unsigned 64-bit value. On the five bytes of
// hello.txt, "bytes=-5" asks for the whole file and "bytes=0-0,2-3,1-1" for "h", "ll" and "e".
const std::vector<std::string>& RangeValues() {
  static const std::vector<std::string> Ranges = {"bytes=0-",
                                                  "bytes=-5",
                                                  "bytes=5-1",
                                                  "bytes=0-0,2-3,1-1",
                                                  "bytes=99999999999999999999-",
                                                  "bytes=-0",
                                                  "bytes=-99999999999999999999",
                                                  "bytes=",
                                                  "bytes=a-b",
                                                  "bytes=1-2-3",
                                                  "items=0-1",
                                                  "bytes= 0 - 1 ,",
                                                  "bytes=18446744073709551615-18446744073709551615"};
  return Ranges;
}

// Dates and entity tags, the stylesheet's own among them, for the conditional headers.
const std::vector<std::string>& ConditionValues() {
  // One list serves the date headers and the tag headers, so each also gets values of the wrong
  // kind. The fifth value has the shape of an HTTP date with impossible fields; the tenth is a
  // weak tag followed by one whose quote is never closed.
  static const std::vector<std::string> Values = {"Mon, 02 Jan 2006 15:04:05 GMT",
                                                  "Sun, 06 Nov 1994 08:49:37 GMT",
                                                  "garbage",
                                                  "",
                                                  "Mon, 99 Foo 99999 99:99:99 GMT",
                                                  "Thu, 01 Jan 1970 00:00:00 GMT",
                                                  "Fri, 31 Dec 9999 23:59:59 GMT",
                                                  "\"etag\"",
                                                  "\"dd5fd5591afd81ee21dcc117ad85c014\"",
                                                  "W/\"dd5fd5591afd81ee21dcc117ad85c014\", \"x",
                                                  "*"};
  return Values;
}

// The blog's routes with trivial page handlers, and both file trees.
platform::mux::Router MakeRouter(const std::string& root) {
  platform::mux::Router router;
  auto page = [](platform::http::ResponseWriter& w, const Request&) { (void)w.write("page"); };
  for (const char* pattern : {"GET /{$}", "POST /{$}", "GET /page", "/page/", "GET /post/read", "GET /about", "/"}) {
    // A refused pattern fails the test but lets the other routes be added. The ASSERT forms cannot
    // be used here, as they return without a value.
    EXPECT_TRUE(router.handle(pattern, platform::http::Inline(page)));
  }
  // The prefix is given twice, to the router and to StripPrefix, and the two have to change
  // together, so that the file tree is asked for "css/pico.min.css" and not for a path that still
  // starts with "assets".
  EXPECT_TRUE(router.handle(
      "/assets/", platform::mux::StripPrefix(
                      "/assets/", platform::files::FileServer(
                                      std::make_shared<platform::files::EmbeddedFileSystem>(web::AssetFiles())))));
  EXPECT_TRUE(router.handle(
      "/static/",
      platform::mux::StripPrefix(
          "/static/", platform::files::FileServer(std::make_shared<platform::files::DirectoryFileSystem>(root)))));
  return router;
}

// Each round builds one random target and, if it can be split into a request, serves it in this
// process with no socket. The answer must have a status from 100 to 599 and a body without the
// sentinel.
TEST(RouterRobustness, RandomPathsGetAnAnswerAndNeverAFileOutsideTheRoot) {
  // Declared before the router, so the directory is removed only after the router that serves from
  // it is gone.
  testing_support::TempDir dir;
  dir.write("root/hello.txt", "hello");
  dir.write("root/sub/index.html", "<p>sub</p>");
  dir.write("root/sub/a b.txt", "ab");
  // The three sentinel files cover different ways out. The first is one ".." away; the other two
  // have paths that begin with the served directory's own path, so a check that compares only
  // leading characters would take "root2/secret.txt" for a file inside "root".
  dir.write("secret.txt", Sentinel);
  dir.write("root2/secret.txt", Sentinel);
  dir.write("rootsecret.txt", Sentinel);
  platform::mux::Router router = MakeRouter(dir.path() + "/root");

  Mutator mutator(777);
  // The lower-case and the empty method are there because method names are case-sensitive in HTTP
  // and a request object can hold no method at all.
  const std::vector<std::string> methods = {"GET", "HEAD", "POST", "OPTIONS", "CONNECT", "DELETE", "get", ""};
  // Good targets to start the edits from, so that many mutated paths still come close to a real
  // file. The "%20" stands for the space in "a b.txt", written above.
  const std::vector<std::string> servedPaths = {"/static/hello.txt",     "/static/sub/",
                                                "/static/sub/a%20b.txt", "/assets/css/pico.min.css",
                                                "/assets/templates/",    "/static/"};
  // Besides the mounted trees, these give targets with no leading slash, the asterisk form and the
  // absolute form with a host.
  const std::vector<std::string> prefixes = {"/static/", "/assets/", "/", "", "*", "http://h/static/"};
  for (int round = 0; round < 5000; ++round) {
    // Two rounds in five edit a good path; the others put one to eight pieces after a prefix.
    // "/static/" with "..", "/" and "secret.txt" gives "/static/../secret.txt", which names a file
    // beside the root.
    std::string target = mutator.chance(40) ? mutator.mutate(mutator.pick(servedPaths), PathPieces())
                                            : mutator.pick(prefixes) + mutator.join(PathPieces(), 8);
    // This replaces the target chosen above, so the final shares are about 38 percent edited
    // paths, 57 percent joined pieces and 5 percent raw bytes.
    if (mutator.chance(5)) target = mutator.bytes(60);
    Request request;
    request.method = mutator.pick(methods);
    // A refused target leaves no request to route, so the round ends without a check.
    if (!platform::http::detail::SplitTarget(request.method, target, request)) continue;
    // The headers are drawn independently, so they also meet in one request: Range together with
    // If-Range in about 3 rounds of 100.
    if (mutator.chance(30)) request.headers.add("Range", mutator.pick(RangeValues()));
    if (mutator.chance(20)) request.headers.add("If-Modified-Since", mutator.pick(ConditionValues()));
    if (mutator.chance(10)) request.headers.add("If-Range", mutator.pick(ConditionValues()));
    if (mutator.chance(10)) request.headers.add("If-None-Match", mutator.pick(ConditionValues()));
    if (mutator.chance(10)) request.headers.add("If-Match", mutator.pick(ConditionValues()));

    ResponseRecorder w;
    testing_support::RunCoroutine(router.serveHttp(w, request));
    // PrintToString escapes NUL and other unprintable bytes, so the failing target can be read
    // from the log. ASSERT ends the test at the first bad target.
    ASSERT_GE(w.status(), 100) << testing::PrintToString(target);
    ASSERT_LT(w.status(), 600) << testing::PrintToString(target);
    // The status cannot show a leak, since 200 is a right answer for many targets; only the
    // content tells which file was read.
    ASSERT_EQ(w.body().find(Sentinel), std::string::npos) << testing::PrintToString(target);
  }
}

}  // namespace
