// The example nginx site in front of two servers: every kind of route answers through it as it does
// directly, and restarting the two servers one after the other under load loses no request.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "tests/deploy/nginx_proxy.hpp"
#include "tests/support/request_load.hpp"
#include "tests/support/server_process.hpp"

namespace {

using namespace std::chrono_literals;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Fixed in advance, so that the tests can build the post's URL without asking the database for it.
constexpr const char* KnownUuid = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// Two servers on one database and one directory of files, with nginx in front of them. The
// constructor starts everything and SetUp checks it, because a fatal assertion cannot be used in a
// constructor, while a failed one in SetUp keeps the test body from running.
class BehindNginx : public ::testing::Test {
 protected:
  BehindNginx() {
    database_.exec(std::string("insert into posts (content, created_at, title, user_id, uuid) values "
                               "('<p>Proxied</p>', '2024-01-01', 'Proxied', 1, '") +
                   KnownUuid + "')");
    files_.write("hello.txt", "hello through the proxy\n");
    for (auto& server : servers_) {
      // Both servers get the same database and files, so an answer does not depend on which of
      // them nginx picks.
      server = std::make_unique<testing_support::ServerProcess>(
          testing_support::ServerProcess::Settings{.dsn = database_.dsn(), .exitWait = 5, .files = files_.path()});
    }
    proxyPort_ = testing_support::FreePort();
    redirectPort_ = testing_support::FreePort();
    std::string site =
        deploy_test::ExampleSiteOnLoopback(servers_[0]->port(), servers_[1]->port(), proxyPort_, redirectPort_);
    // An empty site means that a rewrite found no match; proxy_ then stays null and SetUp reports
    // it before anything uses it.
    if (!site.empty()) proxy_ = std::make_unique<deploy_test::NginxProxy>(site);
  }

  void SetUp() override {
    for (auto& server : servers_) ASSERT_TRUE(server->ready()) << server->log();
    ASSERT_TRUE(proxy_) << "deploy/nginx/quillnest.conf lost a line that the test rewrites";
    ASSERT_TRUE(proxy_->listensOn(proxyPort_)) << proxy_->errorLog();
  }

  // Members are destroyed in reverse order: nginx stops first, then the servers, and the files and
  // the database they use go last.
  testing_support::TestDatabase database_;
  testing_support::TempDir files_;
  std::unique_ptr<testing_support::ServerProcess> servers_[2];
  int proxyPort_ = 0;
  int redirectPort_ = 0;
  std::unique_ptr<deploy_test::NginxProxy> proxy_;
};

TEST_F(BehindNginx, EveryKindOfRouteAnswersAsItDoesDirectly) {
  struct Case {
    std::string method;
    std::string target;
    Headers headers;
  } cases[] = {
      {"GET", "/", {}},
      {"GET", "/page?id=1", {}},
      {"GET", "/page?id=2", {}},
      {"GET", "/page?id=x", {}},
      {"GET", std::string("/post/read?id=") + KnownUuid, {}},
      {"GET", "/post/read?id=00000000-0000-4000-8000-000000000000", {}},
      {"GET", "/about", {}},
      {"HEAD", "/about", {}},
      {"GET", "/feed", {}},
      {"HEAD", "/feed", {}},
      {"POST", "/about", {}},
      {"DELETE", "/", {}},
      {"GET", "/page/", {}},
      {"GET", "/page/../about", {}},
      {"GET", "//page?id=1", {}},
      {"GET", "/nothing", {}},
      {"GET", "/assets", {}},
      {"GET", "/assets/", {}},
      {"GET", "/assets/css/pico.min.css", {}},
      {"GET", "/assets/css/pico.min.css", {{"Range", "bytes=0-9"}}},
      {"GET", "/assets/js/htmx.min.js", {}},
      {"GET", "/assets/css/missing.css", {}},
      {"GET", "/static?x=1", {}},
      {"GET", "/static/", {}},
      {"GET", "/static/hello.txt", {}},
      {"GET", "/static/hello.txt", {{"Range", "bytes=100-"}}},
      {"GET", "/static/missing.txt", {}},
  };
  // Each request goes once to the first server and once through nginx, and the two answers must
  // agree in status, body and the headers compared here.
  for (const auto& c : cases) {
    const std::string what = c.method + " " + c.target;
    auto direct = servers_[0]->get(c.target, c.method, c.headers);
    // Only the proxied request accepts gzip, so the direct body stays the plain reference that the
    // decoded one is held against.
    Headers withGzip = c.headers;
    withGzip.emplace_back("Accept-Encoding", "gzip");
    auto proxied = testing_support::Request(proxyPort_, c.method, c.target, withGzip);
    ASSERT_TRUE(direct && proxied) << what;
    EXPECT_EQ(proxied->status, direct->status) << what;
    // A header may be absent; absent on both sides counts as equal, so cases without a redirect or
    // a range need no special treatment.
    EXPECT_EQ(proxied->header("Location"), direct->header("Location")) << what;
    EXPECT_EQ(proxied->header("Content-Type"), direct->header("Content-Type")) << what;
    EXPECT_EQ(proxied->header("Content-Range"), direct->header("Content-Range")) << what;
    const bool gzipped = proxied->header("Content-Encoding") == "gzip";
    EXPECT_EQ(deploy_test::Decoded(proxied->body, gzipped), direct->body) << what;
  }

  // Compressed where it pays, and the assets cached for long.
  for (const char* target : {"/page?id=1", "/about", "/feed", "/assets/css/pico.min.css"}) {
    // The comparison above also passes when nothing is compressed, so compression itself is
    // asserted here.
    auto proxied = testing_support::Request(proxyPort_, "GET", target, {{"Accept-Encoding", "gzip"}});
    ASSERT_TRUE(proxied) << target;
    EXPECT_EQ(proxied->header("Content-Encoding"), "gzip") << target;
  }
  auto css = testing_support::Request(proxyPort_, "GET", "/assets/css/pico.min.css");
  ASSERT_TRUE(css);
  // 30 days: 30 * 24 * 3600 = 2592000 seconds.
  EXPECT_EQ(css->header("Cache-Control"), "max-age=2592000");
  auto page = testing_support::Request(proxyPort_, "GET", "/page?id=1");
  ASSERT_TRUE(page);
  EXPECT_FALSE(page->header("Cache-Control"));

  // Compressing weakens the stylesheet's entity tag; sent back, it still gets 304 through the proxy.
  auto gzipped = testing_support::Request(proxyPort_, "GET", "/assets/css/pico.min.css", {{"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(gzipped);
  const std::string tag(gzipped->header("ETag").value_or(""));
  // css was fetched without Accept-Encoding, so its tag is the unweakened one. If the tag were
  // missing from both answers, this would still fail, as an empty string differs from "W/".
  EXPECT_EQ(tag, "W/" + std::string(css->header("ETag").value_or("")));
  // If-None-Match compares weakly, so the W/ prefix does not stop the tag from matching the
  // server's own.
  auto revalidated = testing_support::Request(proxyPort_, "GET", "/assets/css/pico.min.css",
                                              {{"Accept-Encoding", "gzip"}, {"If-None-Match", tag}});
  ASSERT_TRUE(revalidated);
  EXPECT_EQ(revalidated->status, 304);
  EXPECT_EQ(revalidated->body, "");

  // The feed's URLs carry the scheme the proxy was reached by (plain HTTP in this test), and its entity
  // tag, made weak where nginx compressed the answer, still revalidates it.
  auto feed = testing_support::Request(proxyPort_, "GET", "/feed", {{"Accept-Encoding", "gzip"}});
  // The tag is checked here because it is dereferenced for the revalidation below.
  ASSERT_TRUE(feed && feed->header("ETag"));
  const std::string document = deploy_test::Decoded(feed->body, feed->header("Content-Encoding") == "gzip");
  // The URL has no port, although the request was sent to proxyPort_.
  EXPECT_NE(document.find("<id>http://127.0.0.1/feed</id>"), std::string::npos);
  // The proxy speaks only plain HTTP here, so the HTTPS case is put to a server directly, with the
  // forwarded scheme set by hand.
  auto https = servers_[0]->get("/feed", "GET", {{"X-Forwarded-Proto", "https"}});
  ASSERT_TRUE(https);
  EXPECT_NE(https->body.find("<id>https://127.0.0.1/feed</id>"), std::string::npos);
  auto revalidatedFeed = testing_support::Request(
      proxyPort_, "GET", "/feed", {{"Accept-Encoding", "gzip"}, {"If-None-Match", *feed->header("ETag")}});
  ASSERT_TRUE(revalidatedFeed);
  EXPECT_EQ(revalidatedFeed->status, 304);

  // Plain HTTP is sent to HTTPS, path and query kept.
  auto plain = testing_support::Request(redirectPort_, "GET", "/page?id=2");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 301);
  // The redirect names no port either: it leads to the default HTTPS port, not to proxyPort_, so
  // the test checks the header and does not follow it.
  EXPECT_EQ(plain->header("Location"), "https://127.0.0.1/page?id=2");
}

// One server has to carry the load while the other restarts, so the restarts must not overlap,
// neither in fact nor in nginx's view of which servers are up. The pauses keep them apart, and the
// load runs on through all of them.
TEST_F(BehindNginx, RestartingTheServersOneAfterTheOtherUnderLoadLosesNoRequest) {
  testing_support::RequestLoad load(proxyPort_,
                                    {{"/page?id=1"},
                                     {std::string("/post/read?id=") + KnownUuid},
                                     {"/about"},
                                     {"/assets/css/pico.min.css"},
                                     {"/static/hello.txt"},
                                     {"/", 302}},
                                    4);
  // Gives the load time to get going, so that the first restart happens under traffic.
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(servers_[0]->restart()) << servers_[0]->log();
  // nginx passes a server over for fail_timeout (5 s) after it refused a connection: the second one
  // restarts once the first is taken back.
  std::this_thread::sleep_for(6s);
  ASSERT_TRUE(servers_[1]->restart()) << servers_[1]->log();
  // Keeps requests coming for a while after the second restart, so that a late failure is still
  // counted.
  std::this_thread::sleep_for(1s);
  // Stopped before the counts are read, so that they cover the whole run.
  load.stop();

  EXPECT_EQ(load.failureCount(), 0u) << testing::PrintToString(load.failures()) << proxy_->errorLog();
  // No failures would also be the result of a load that sent nothing; this makes sure that
  // requests were really answered.
  EXPECT_GT(load.answered(), 100u);
  // The servers must also have logged nothing, across their restarts and the load.
  for (auto& server : servers_) EXPECT_EQ(server->log(), "");
}

}  // namespace
