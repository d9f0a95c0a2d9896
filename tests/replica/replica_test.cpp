// The server and inkdrop with a primary and a hot standby: listings come from the standby, inkdrop
// writes to the primary whatever host comes first, a failover to the standby or a standby stopped
// costs no page, and a frozen standby costs a listing the time limit, not the server its answers.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/http_client.hpp"

#include "tests/inkdrop/inkdrop_run.hpp"
#include "tests/support/replicated_cluster.hpp"
#include "tests/support/request_load.hpp"
#include "tests/support/server_process.hpp"

namespace {

using namespace std::chrono_literals;
using Node = testing_support::ReplicatedCluster::Node;
using testing_support::QueryValue;

constexpr const char* FirstUuid = "5d0c1e9e-3f4b-4c5a-8d6e-7f8091a2b3c4";
constexpr const char* ServerName = "quillnest_under_test";

// The server as the documentation sets it up: both hosts in DBConnect, and the server alone asking
// for a standby through PGTARGETSESSIONATTRS.
std::unique_ptr<testing_support::ServerProcess> ServerOnBothNodes(const testing_support::ReplicatedCluster& pair) {
  return std::make_unique<testing_support::ServerProcess>(testing_support::ServerProcess::Settings{
      .dsn = pair.bothNodesDsn(Node::Primary) + " application_name=" + ServerName,
      .exitWait = 5,
      .environment = {{"PGTARGETSESSIONATTRS", "prefer-standby"}},
  });
}

std::string ServerConnections(const testing_support::ReplicatedCluster& pair, Node node) {
  return QueryValue(pair.dsn(node),
                    std::string("select count(*) from pg_stat_activity where application_name = '") + ServerName + "'");
}

void AddFirstPost(const testing_support::ReplicatedCluster& pair) {
  ASSERT_EQ(QueryValue(pair.dsn(Node::Primary),
                       std::string("insert into posts (content, created_at, title, user_id, uuid) values "
                                   "('<p>First</p>', '2024-01-01', 'First', 1, '") +
                           FirstUuid + "') returning uuid"),
            FirstUuid);
  ASSERT_TRUE(pair.waitForReplay(10s));
}

// Adds a post with inkdrop, configured with both hosts in the order given.
testing_support::Completed AddPost(const testing_support::ReplicatedCluster& pair, Node first, const std::string& title,
                                   const std::string& extraDsn = "",
                                   std::map<std::string, std::string> environment = {}) {
  inkdrop_test::ToolPlace place;
  place.configure("DBConnect = \"" + pair.bothNodesDsn(first) + extraDsn + "\"\n");
  std::string file = place.file("post.html", "<p>" + title + "</p>");
  return place.run({"--file", file, "--title", title}, std::move(environment));
}

// Every process of a node stopped with SIGSTOP, as on a frozen host, until destroyed.
class FrozenNode {
 public:
  FrozenNode(const testing_support::ReplicatedCluster& pair, Node node) {
    pid_t postmaster = 0;
    std::ifstream(pair.dataDir(node) + "/postmaster.pid") >> postmaster;
    if (postmaster <= 0 || ::kill(postmaster, SIGSTOP) != 0) return;
    // Stopped, the postmaster starts no more processes; those it started run in sessions of their own.
    frozen_ = {postmaster};
    for (pid_t child : ChildrenOf(postmaster)) {
      if (::kill(child, SIGSTOP) == 0) frozen_.push_back(child);
    }
  }
  FrozenNode(const FrozenNode&) = delete;
  FrozenNode& operator=(const FrozenNode&) = delete;
  ~FrozenNode() {
    for (pid_t pid : frozen_) ::kill(pid, SIGCONT);
  }

  bool frozen() const noexcept { return frozen_.size() > 1; }

 private:
  static std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::vector<pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      // pid (comm) state ppid ...; comm may hold spaces, so it is read from the last parenthesis.
      std::istringstream fields(line.substr(line.rfind(')') + 1));
      char state = 0;
      pid_t ppid = 0;
      if (fields >> state >> ppid && ppid == parent) children.push_back(std::stoi(entry.path().filename()));
    }
    return children;
  }

  std::vector<pid_t> frozen_;
};

struct TimedAnswer {
  int status = 0;  // 0: none
  double seconds = 0;
};

TimedAnswer TimedGet(int port, const std::string& target) {
  const auto start = std::chrono::steady_clock::now();
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  auto raw = testing_support::RawExchange(port, request, std::chrono::seconds(60));
  auto responses = testing_support::ParseResponses(raw);
  return {responses.empty() ? 0 : responses.front().status,
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
}

bool PageShows(testing_support::ServerProcess& server, const std::string& text) {
  auto page = server.get("/page?id=1");
  return page && page->status == 200 && page->body.find(text) != std::string::npos;
}

TEST(Replicas, ListingsComeFromTheStandbyAndInkdropWritesToThePrimary) {
  testing_support::ReplicatedCluster pair;
  AddFirstPost(pair);
  auto server = ServerOnBothNodes(pair);
  ASSERT_TRUE(server->ready()) << server->log();
  ASSERT_TRUE(PageShows(*server, ">First</a>"));
  auto post = server->get(std::string("/post/read?id=") + FirstUuid);
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 200);
  EXPECT_NE(ServerConnections(pair, Node::Standby), "0");
  EXPECT_EQ(ServerConnections(pair, Node::Primary), "0");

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
    auto run = AddPost(pair, Node::Standby, c.title, c.extraDsn, c.environment);
    EXPECT_EQ(run.status, c.status) << c.title << ": " << run.err;
    if (c.status != 0) {
      EXPECT_NE(run.err.find("cannot execute INSERT in a read-only transaction"), std::string::npos) << run.err;
    }
  }

  ASSERT_TRUE(pair.waitForReplay(10s));
  EXPECT_TRUE(PageShows(*server, ">Standby listed first</a>"));
  EXPECT_TRUE(PageShows(*server, ">Read-write from the environment</a>"));
  EXPECT_EQ(QueryValue(pair.dsn(Node::Primary), "select count(*) from posts"), "3");
  EXPECT_EQ(server->interrupt(), 0);
}

TEST(Replicas, FailingOverToThePromotedStandbyCostsNoPage) {
  testing_support::ReplicatedCluster pair;
  AddFirstPost(pair);
  auto server = ServerOnBothNodes(pair);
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
  auto run = AddPost(pair, Node::Primary, "After the failover");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(PageShows(*server, ">After the failover</a>"));
  std::this_thread::sleep_for(300ms);
  load.stop();

  EXPECT_EQ(load.failureCount(), 0u) << testing::PrintToString(load.failures());
  EXPECT_GT(load.answered(), 0u);
  EXPECT_EQ(server->interrupt(), 0);
  EXPECT_EQ(server->log(), "");
}

TEST(Replicas, StoppingTheStandbyUnderLoadCostsNoPage) {
  testing_support::ReplicatedCluster pair;
  AddFirstPost(pair);
  auto server = ServerOnBothNodes(pair);
  ASSERT_TRUE(server->ready()) << server->log();

  testing_support::RequestLoad load(server->port(),
                                    {{"/page?id=1"}, {std::string("/post/read?id=") + FirstUuid}, {"/about"}}, 4);
  std::this_thread::sleep_for(500ms);
  ASSERT_NE(ServerConnections(pair, Node::Standby), "0");
  auto stopped = pair.pgCtl(Node::Standby, {"stop", "-m", "fast"});
  ASSERT_EQ(stopped.status, 0) << stopped.err;
  std::this_thread::sleep_for(1s);
  load.stop();

  EXPECT_EQ(load.failureCount(), 0u) << testing::PrintToString(load.failures());
  EXPECT_GT(load.answered(), 0u);
  EXPECT_NE(ServerConnections(pair, Node::Primary), "0") << "the primary serves in the standby's place";
  EXPECT_TRUE(PageShows(*server, ">First</a>"));
  EXPECT_EQ(server->interrupt(), 0);
  EXPECT_EQ(server->log(), "");
}

// A frozen standby neither answers nor closes its connections: a listing waits out the time limit and
// gets the page's failure answer, while the pages that need no database answer at once.
TEST(Replicas, AFrozenStandbyFailsListingsWithinTheTimeLimitAndAboutStillAnswers) {
  testing_support::ReplicatedCluster pair;
  AddFirstPost(pair);
  auto server = ServerOnBothNodes(pair);
  ASSERT_TRUE(server->ready()) << server->log();
  ASSERT_TRUE(PageShows(*server, ">First</a>"));

  TimedAnswer first, second;
  {
    FrozenNode frozen(pair, Node::Standby);
    ASSERT_TRUE(frozen.frozen());
    auto listing = std::async(std::launch::async, [&] { return TimedGet(server->port(), "/page?id=1"); });
    for (int i = 0; i < 5; ++i) {
      auto about = server->get("/about");
      ASSERT_TRUE(about);
      EXPECT_EQ(about->status, 200);
    }
    EXPECT_EQ(listing.wait_for(0s), std::future_status::timeout) << "/about answered while the listing waited";
    first = listing.get();
    second = TimedGet(server->port(), "/page?id=1");  // on a connection being opened to the frozen node
  }
  std::cout << "listing while the standby is frozen: " << first.seconds << " s, then " << second.seconds << " s\n";
  RecordProperty("frozen_listing_seconds", std::to_string(first.seconds));
  RecordProperty("frozen_second_listing_seconds", std::to_string(second.seconds));
  EXPECT_EQ(first.status, 404);
  EXPECT_EQ(second.status, 404);
  EXPECT_NE(server->log().find("no answer from the database within 4 s"), std::string::npos) << server->log();
  // The limit is 4 s a wait; what a loaded machine adds to it stays well under 2 s.
  EXPECT_LT(first.seconds, 6);
  EXPECT_LT(second.seconds, 6);

  // Thawed, the standby serves again once the back-off has passed.
  bool back = false;
  for (int i = 0; i < 50 && !back; ++i) {
    back = PageShows(*server, ">First</a>");
    if (!back) std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(back);
  EXPECT_EQ(server->interrupt(), 0);
}

}  // namespace
