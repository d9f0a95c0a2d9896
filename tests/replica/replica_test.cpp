// The server and inkdrop with a primary and a hot standby: listings come from the standby, inkdrop
// writes to the primary whatever host comes first, and a failover to the standby costs no page.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "tests/e2e/running_server.hpp"
#include "tests/inkdrop/inkdrop_run.hpp"
#include "tests/support/replicated_cluster.hpp"
#include "tests/support/request_load.hpp"

namespace {

using namespace std::chrono_literals;
using Node = testing_support::ReplicatedCluster::Node;
using testing_support::QueryValue;

constexpr const char* FirstUuid = "5d0c1e9e-3f4b-4c5a-8d6e-7f8091a2b3c4";
constexpr const char* ServerName = "quillnest_under_test";

// The server as the documentation sets it up: both hosts in DBConnect, and the server alone asking
// for a standby through PGTARGETSESSIONATTRS.
std::unique_ptr<e2e::RunningServer> serverOnBothNodes(const testing_support::ReplicatedCluster& pair) {
  return std::make_unique<e2e::RunningServer>(e2e::RunningServer::Settings{
      .dsn = pair.bothNodesDsn(Node::Primary) + " application_name=" + ServerName,
      .exitWait = 5,
      .environment = {{"PGTARGETSESSIONATTRS", "prefer-standby"}},
  });
}

std::string serverConnections(const testing_support::ReplicatedCluster& pair, Node node) {
  return QueryValue(pair.dsn(node),
                    std::string("select count(*) from pg_stat_activity where application_name = '") + ServerName + "'");
}

void addFirstPost(const testing_support::ReplicatedCluster& pair) {
  ASSERT_EQ(QueryValue(pair.dsn(Node::Primary),
                       std::string("insert into posts (content, created_at, title, user_id, uuid) values "
                                   "('<p>First</p>', '2024-01-01', 'First', 1, '") +
                           FirstUuid + "') returning uuid"),
            FirstUuid);
  ASSERT_TRUE(pair.waitForReplay(10s));
}

// Adds a post with inkdrop, configured with both hosts in the order given.
testing_support::Completed addPost(const testing_support::ReplicatedCluster& pair, Node first,
                                   const std::string& title, const std::string& extraDsn = "",
                                   std::map<std::string, std::string> environment = {}) {
  inkdrop_test::ToolPlace place;
  place.configure("DBConnect = \"" + pair.bothNodesDsn(first) + extraDsn + "\"\n");
  std::string file = place.file("post.html", "<p>" + title + "</p>");
  return place.run({"--file", file, "--title", title}, std::move(environment));
}

bool pageShows(e2e::RunningServer& server, const std::string& text) {
  auto page = server.get("/page?id=1");
  return page && page->status == 200 && page->body.find(text) != std::string::npos;
}

TEST(Replicas, ListingsComeFromTheStandbyAndInkdropWritesToThePrimary) {
  testing_support::ReplicatedCluster pair;
  addFirstPost(pair);
  auto server = serverOnBothNodes(pair);
  ASSERT_TRUE(server->ready()) << server->log();
  ASSERT_TRUE(pageShows(*server, ">First</a>"));
  auto post = server->get(std::string("/post/read?id=") + FirstUuid);
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 200);
  EXPECT_NE(serverConnections(pair, Node::Standby), "0");
  EXPECT_EQ(serverConnections(pair, Node::Primary), "0");

  // Only the configuration's or the environment's own choice sends inkdrop to the standby.
  struct Case {
    const char* title;
    std::string extraDsn;
    std::map<std::string, std::string> environment;
    int status;
  } cases[] = {
      {"Standby listed first", "", {}, 0},
      {"Read-write from the environment", "", {{"PGTARGETSESSIONATTRS", "read-write"}}, 0},
      {"Any session from the environment", "", {{"PGTARGETSESSIONATTRS", "any"}}, 1},
      {"Any session from the file", " target_session_attrs=any", {}, 1},
  };
  for (const auto& c : cases) {
    auto run = addPost(pair, Node::Standby, c.title, c.extraDsn, c.environment);
    EXPECT_EQ(run.status, c.status) << c.title << ": " << run.err;
    if (c.status != 0) {
      EXPECT_NE(run.err.find("cannot execute INSERT in a read-only transaction"), std::string::npos) << run.err;
    }
  }

  ASSERT_TRUE(pair.waitForReplay(10s));
  EXPECT_TRUE(pageShows(*server, ">Standby listed first</a>"));
  EXPECT_TRUE(pageShows(*server, ">Read-write from the environment</a>"));
  EXPECT_EQ(QueryValue(pair.dsn(Node::Primary), "select count(*) from posts"), "3");
  EXPECT_EQ(server->interrupt(), 0);
}

TEST(Replicas, FailingOverToThePromotedStandbyCostsNoPage) {
  testing_support::ReplicatedCluster pair;
  addFirstPost(pair);
  auto server = serverOnBothNodes(pair);
  ASSERT_TRUE(server->ready()) << server->log();

  testing_support::RequestLoad load(server->port(),
                                    {{"/page?id=1"}, {std::string("/post/read?id=") + FirstUuid}, {"/about"}}, 4);
  std::this_thread::sleep_for(300ms);
  auto stopped = pair.pgCtl(Node::Primary, {"stop", "-m", "fast"});
  ASSERT_EQ(stopped.status, 0) << stopped.err;
  std::this_thread::sleep_for(300ms);
  auto promoted = pair.pgCtl(Node::Standby, {"promote"});
  ASSERT_EQ(promoted.status, 0) << promoted.err;

  // inkdrop finds the one read-write node left, although its configuration lists the old primary first.
  auto run = addPost(pair, Node::Primary, "After the failover");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(pageShows(*server, ">After the failover</a>"));
  std::this_thread::sleep_for(300ms);
  load.stop();

  EXPECT_EQ(load.failureCount(), 0u) << testing::PrintToString(load.failures());
  EXPECT_GT(load.answered(), 0u);
  EXPECT_EQ(server->interrupt(), 0);
  EXPECT_EQ(server->log(), "");
}

}  // namespace
