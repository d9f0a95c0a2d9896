// The request path under concurrent load: many keep-alive clients, a database that goes away and
// comes back, clients that vanish or read slowly, and a role that grants few connections.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_connection.hpp"
#include "tests/support/replicated_cluster.hpp"
#include "tests/support/server_process.hpp"
#include "tests/support/table_lock.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::StatusOf;

// The id of the post that StorePosts dates before all its others, fixed so that tests can request
// its page without looking it up.
constexpr const char* KnownUuid = "0b6e2c1a-9d3f-4e57-8a21-5c4d3e2f1a0b";

// Adds n numbered posts from 2024 on and one from 2020, which therefore sorts last. With n = 25
// there are 26 posts at three a page: page 1 starts with Post 25, page 3 with Post 19, and page 99
// does not exist. Nothing is deleted first, so it is meant for a new database; a second call would
// add the same UUID again.
void StorePosts(const testing_support::TestDatabase& database, int n) {
  database.exec(
      "insert into posts (content, created_at, title, user_id, uuid) values ('<p>Known</p>', "
      "'2020-01-01', 'Known', 1, '" +
      std::string(KnownUuid) + "')");
  database.exec(
      "insert into posts (content, created_at, title, user_id, uuid) select '<p>Body ' || i || '</p>', "
      "timestamptz '2024-01-01' + i * interval '1 day', 'Post ' || i, 1, gen_random_uuid() "
      "from generate_series(1, " +
      std::to_string(n) + ") i");
}

// Removes the field together with the line break before it, so the neighbouring lines stay whole.
// Every Date in the text goes, which lets it work on several answers in a row.
std::string WithoutDate(std::string raw) {
  static const std::regex Date("\r\nDate: [^\r]*");
  return std::regex_replace(raw, Date, "");
}

// Without a Connection field an HTTP/1.1 connection stays open, so further requests can follow on
// it.
std::string KeepAliveRequest(const std::string& method, const std::string& target) {
  return method + " " + target + " HTTP/1.1\r\nHost: blog\r\n\r\n";
}

using testing_support::TableLock;

// Asks the server to close after answering, which is what readUntilClosed waits for.
std::string CloseRequest(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: blog\r\nConnection: close\r\n\r\n";
}

// The answer to one request on a connection of its own, without its Date.
std::string AnswerAlone(int port, const std::string& method, const std::string& target) {
  // EXPECT is used here because the fatal ASSERT macros work only in functions that return void.
  testing_support::LoopbackConnection alone(port);
  EXPECT_TRUE(alone.send(method + " " + target + " HTTP/1.1\r\nHost: blog\r\nConnection: close\r\n\r\n"));
  std::string raw;
  EXPECT_TRUE(alone.readUntilClosed(10s, &raw)) << method << " " << target << ": the server kept the connection open";
  return WithoutDate(raw);
}

// A login role that PostgreSQL grants a single connection, so that the server's statements all share
// one; dropped with what it owns on destruction.
class OneConnectionRole {
 public:
  // Roles belong to the whole PostgreSQL cluster and not to one database, so the name is built
  // from the database's own. The object keeps a reference: the database must outlive it, and a
  // server that logs in with the role should be stopped before the role is dropped.
  explicit OneConnectionRole(const testing_support::TestDatabase& database)
      : database_(database), name_("single_" + database.name()) {
    database_.exec("create role " + name_ + " login password 'single' connection limit 1");
    database_.exec("grant select on posts to " + name_);
  }
  OneConnectionRole(const OneConnectionRole&) = delete;
  OneConnectionRole& operator=(const OneConnectionRole&) = delete;
  ~OneConnectionRole() {
    // PostgreSQL refuses to drop a role that still holds privileges. This statement takes back the
    // grant on posts and so has to come first.
    database_.exec("drop owned by " + name_);
    database_.exec("drop role " + name_);
  }

  // Adds to the keyword form of the connection string; where a keyword is repeated, libpq uses the
  // last value.
  std::string dsn() const { return database_.dsn() + " user=" + name_ + " password=single"; }
  const std::string& name() const noexcept { return name_; }

 private:
  const testing_support::TestDatabase& database_;
  std::string name_;
};

// Once with the server's own connections, once with every statement of every request sharing the one
// connection that the database grants.
TEST(RequestPath, TwoHundredKeepAliveClientsGetTheBytesOfSequentialAnswers) {
  testing_support::TestDatabase database;
  StorePosts(database, 25);
  OneConnectionRole single(database);
  for (const std::string& dsn : {database.dsn(), single.dsn()}) {
    SCOPED_TRACE(dsn);
    testing_support::ServerProcess server({.dsn = dsn});
    ASSERT_TRUE(server.ready()) << server.log();

    struct Route {
      std::string method;
      std::string target;
      int status;
      std::string shows;  // in the body, which only HEAD leaves empty
    };
    // A mix of pages that need the database, pages that do not, a file, a redirect and errors, so
    // that quick and slow answers meet on one connection.
    const std::vector<Route> routes = {
        {"GET", "/about", 200, "quillnest v3.0.6 also uses:"},
        {"GET", "/page?id=1", 200, ">Post 25</a>"},
        {"GET", "/page?id=3", 200, ">Post 19</a>"},
        {"GET", "/page?id=99", 404, ""},
        {"GET", "/post/read?id=" + std::string(KnownUuid), 200, "<p>Known</p>"},
        {"GET", "/post/read?id=x", 404, ""},
        {"GET", "/assets/css/pico.min.css", 200, ""},
        {"HEAD", "/page?id=2", 200, ""},
        {"GET", "/", 302, "/page?id=1"},
        {"POST", "/about", 405, ""},
        {"GET", "/nowhere", 404, ""},
    };
    // The reference answers, one request a connection; on a kept-alive connection they differ only in
    // their Connection field.
    std::vector<std::string> expected;
    for (const auto& route : routes) {
      expected.push_back(std::regex_replace(AnswerAlone(server.port(), route.method, route.target),
                                            std::regex("\r\nConnection: close"), ""));
      // The parser is told which answers belong to HEAD, because their Content-Length announces a
      // body that does not follow.
      const auto answers = testing_support::ParseResponses(expected.back(), {route.method == "HEAD"});
      ASSERT_EQ(answers.size(), 1u) << route.method << " " << route.target << ":\n" << expected.back();
      EXPECT_EQ(answers[0].status, route.status) << route.method << " " << route.target;
      EXPECT_EQ(answers[0].body.empty(), route.method == "HEAD") << route.method << " " << route.target;
      EXPECT_NE(answers[0].body.find(route.shows), std::string::npos) << route.method << " " << route.target;
    }

    constexpr int Clients = 200;
    // The client threads all add to this counter, hence the atomic.
    std::atomic<int> mismatches{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < Clients; ++c) {
      clients.emplace_back([&, c] {
        testing_support::LoopbackConnection connection(server.port());
        std::string all;
        std::string wanted;
        for (std::size_t i = 0; i < routes.size(); ++i) {
          // Each client starts one route further on, so different routes are in progress at the
          // same time: with eleven routes, client 3 sends routes 3 to 10 and then 0 to 2.
          std::size_t k = (i + static_cast<std::size_t>(c)) % routes.size();
          // The requests are collected and sent in one go, without waiting for answers. HTTP/1.1
          // requires answers in the order of the requests, so the expected bytes are simply the
          // reference answers joined in that order.
          all += KeepAliveRequest(routes[k].method, routes[k].target);
          wanted += expected[k];
        }
        // This last request makes the server close the connection, so that the read ends. Its
        // answer lies beyond the wanted length and is cut off below.
        all += "GET /about HTTP/1.1\r\nHost: blog\r\nConnection: close\r\n\r\n";
        if (!connection.send(all)) return mismatches.fetch_add(1), void();
        std::string raw;
        EXPECT_TRUE(connection.readUntilClosed(60s, &raw)) << "client " << c << ": the server kept the connection open";
        std::string got = WithoutDate(raw).substr(0, wanted.size());
        if (got != wanted) {
          // This form of std::mismatch takes both ends, so it stays in bounds when the server sent
          // less than wanted.
          auto at = std::mismatch(got.begin(), got.end(), wanted.begin(), wanted.end()).first - got.begin();
          // Starts the excerpt 200 bytes before the difference, but not before the beginning: a
          // difference at byte 1000 shows bytes 800 to 1199, one at byte 50 shows bytes 0 to 399.
          auto from = static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, at - 200));
          ADD_FAILURE() << "client " << c << " differs at byte " << at << "; got:\n"
                        << got.substr(from, 400) << "\nwanted:\n"
                        << wanted.substr(from, 400);
          mismatches.fetch_add(1);
        }
      });
    }
    for (auto& client : clients) client.join();
    EXPECT_EQ(mismatches.load(), 0) << server.log();
    EXPECT_EQ(server.interrupt(), 0);
  }
}

// The server's connections killed while the statements of many requests wait in them: each request
// is answered once, with its page after the second try or with the error page.
TEST(RequestPath, RequestsInFlightOnAKilledConnectionAreEachAnsweredOnce) {
  testing_support::TestDatabase database;
  StorePosts(database, 5);
  testing_support::ServerProcess server({.dsn = database.dsn()});
  ASSERT_TRUE(server.ready()) << server.log();
  const std::vector<std::string> targets = {"/page?id=1", "/post/read?id=" + std::string(KnownUuid)};
  std::vector<std::string> pages;
  // The references have to be read before the table is locked, since these requests would
  // otherwise wait too.
  for (const auto& target : targets) pages.push_back(AnswerAlone(server.port(), "GET", target));
  // Six posts make two pages, so page 99 yields the error page. A request whose database work
  // fails must get the same bytes.
  const std::string errorPage = AnswerAlone(server.port(), "GET", "/page?id=99");

  // While the lock is held, statements that read posts wait in the server's connections. The
  // pointer allows the lock to be released in the middle of the test.
  auto lock = std::make_unique<TableLock>(database.dsn());
  constexpr int Clients = 40;
  // Sized before the threads start and not changed afterwards; each thread writes its own element
  // only, so no mutex is needed.
  std::vector<std::string> answers(Clients);
  std::vector<std::thread> clients;
  for (int c = 0; c < Clients; ++c) {
    clients.emplace_back([&, c] {
      testing_support::LoopbackConnection connection(server.port());
      if (connection.send(CloseRequest(targets[c % 2]))) {
        EXPECT_TRUE(connection.readUntilClosed(30s, &answers[c])) << "client " << c << ": the server kept it open";
      }
    });
  }
  ASSERT_TRUE(lock->waitForWaiter(5s));
  std::this_thread::sleep_for(300ms);  // the other requests join the pipelines
  // Only sessions waiting for a lock are ended, which spares the session that holds it. The 5000
  // makes PostgreSQL wait up to five seconds for each to be gone, so the check that follows does
  // not see an old waiter.
  database.exec(
      "select pg_terminate_backend(pid, 5000) from pg_stat_activity where datname = current_database() and "
      "wait_event_type = 'Lock'");
  // With the earlier waiters gone, a new one means that a statement was sent again. The lock may
  // be released only after this, or the second try could finish unseen.
  EXPECT_TRUE(lock->waitForWaiter(5s)) << "no request was tried again";
  lock.reset();
  for (auto& client : clients) client.join();

  int retried = 0;
  for (int c = 0; c < Clients; ++c) {
    // The whole text is compared, so a missing, truncated or doubled answer matches neither the
    // page nor the error page.
    const std::string answer = WithoutDate(answers[c]);
    if (answer == pages[c % 2]) {
      ++retried;
    } else {
      EXPECT_EQ(answer, errorPage) << "client " << c;
    }
  }
  // Without this the test would also pass if every request ended with the error page.
  EXPECT_GT(retried, 0);
  EXPECT_EQ(server.interrupt(), 0);
}

TEST(RequestPath, ADatabaseThatStopsAndStartsAgainCostsOnlyTheRequestsWhileItIsDown) {
  testing_support::ReplicatedCluster pair;
  using Node = testing_support::ReplicatedCluster::Node;
  ASSERT_EQ(testing_support::QueryValue(pair.dsn(Node::Primary),
                                        "insert into posts (content, created_at, title, user_id, uuid) values "
                                        "('<p>x</p>', now(), 'Only', 1, gen_random_uuid()) returning title"),
            "Only");
  testing_support::ServerProcess server({.dsn = pair.dsn(Node::Primary), .exitWait = 5});
  ASSERT_TRUE(server.ready()) << server.log();
  // Shows that the server has worked with this database before it is stopped.
  ASSERT_EQ(StatusOf(server.get("/page?id=1")), 200);

  ASSERT_EQ(pair.pgCtl(Node::Primary, {"stop", "-m", "fast"}).status, 0);
  // Right after the break the server tries for a new connection within its 4-second bound on database
  // waits; once that has passed, a listing fails at once.
  const auto stopped = Clock::now();
  int fast = 0;
  // Seven seconds cover the 4-second bound and leave time after it. Any request must end within 5
  // seconds; one that begins more than 5 seconds after the stop, say at 5.2, must end within 1.
  while (Clock::now() - stopped < 7s) {
    auto begin = Clock::now();
    auto page = server.get("/page?id=1");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->status, 404);
    auto waited = Clock::now() - begin;
    EXPECT_LT(waited, 5s) << "a request waited past the bound for the database that is down";
    if (begin - stopped > 5s) {
      EXPECT_LT(waited, 1s) << "a request waited for the database long after it went down";
      ++fast;
    }
    // About needs no database and must work throughout.
    EXPECT_EQ(StatusOf(server.get("/about")), 200);
  }
  // Proves that the loop got as far as the later phase, so the stricter limit was really tested.
  EXPECT_GT(fast, 0);

  // The database has to come back on the same port, because the running server keeps the
  // connection string it was started with.
  const std::string socketDir = std::filesystem::path(pair.dataDir(Node::Primary)).parent_path().string();
  auto started =
      pair.pgCtl(Node::Primary, {"start", "-w", "-o",
                                 "-c listen_addresses=127.0.0.1 -c port=" + std::to_string(pair.port(Node::Primary)) +
                                     " -c unix_socket_directories=" + socketDir + " -c fsync=off"});
  ASSERT_EQ(started.status, 0) << started.err;
  auto back = Clock::now();
  bool recovered = false;
  // Asks every 50 ms for up to five seconds; the server itself is not restarted and must reconnect
  // by itself.
  while (!recovered && Clock::now() - back < 5s) {
    recovered = StatusOf(server.get("/page?id=1")) == 200;
    if (!recovered) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(recovered) << "listings did not come back after the database did";
  EXPECT_EQ(server.interrupt(), 0);
}

// Clients that vanish while their requests' statements wait in the one connection, among others that
// stay: those that stay get their pages, and the server has nothing to report.
TEST(RequestPath, ClientsThatVanishWhileTheirRequestWaitsForTheDatabaseHarmNoOne) {
  testing_support::TestDatabase database;
  StorePosts(database, 3);
  OneConnectionRole single(database);
  testing_support::ServerProcess server({.dsn = single.dsn()});
  ASSERT_TRUE(server.ready()) << server.log();
  const std::vector<std::string> targets = {"/page?id=1", "/post/read?id=" + std::string(KnownUuid)};
  std::vector<std::string> pages;
  for (const auto& target : targets) pages.push_back(AnswerAlone(server.port(), "GET", target));
  {
    // The statements wait behind this lock, so the clients below disconnect while their requests
    // are still unanswered.
    TableLock lock(database.dsn());
    std::vector<std::unique_ptr<testing_support::LoopbackConnection>> staying;
    for (int i = 0; i < 40; ++i) {
      // Of 40 clients every fourth stays, which makes 10, and 30 vanish. Those that stay alternate
      // between the two targets: i = 0 asks for the listing, i = 4 for the post, i = 8 for the
      // listing again.
      if (i % 4 == 0) {
        staying.push_back(std::make_unique<testing_support::LoopbackConnection>(server.port()));
        ASSERT_TRUE(staying.back()->send(CloseRequest(targets[i % 8 == 0 ? 0 : 1])));
        continue;
      }
      // Goes out of scope at the end of each round, so the connection is closed right after its
      // request was sent.
      testing_support::LoopbackConnection vanishing(server.port());
      vanishing.resetOnClose();
      ASSERT_TRUE(vanishing.send(KeepAliveRequest("GET", targets[i % 2])));
    }
    // Requests that need no database are answered even while the lock is held.
    EXPECT_EQ(StatusOf(server.get("/about")), 200);
    // The lock must go before the answers are read, since the clients that stayed are waiting for
    // it.
    lock.release();
    for (std::size_t i = 0; i < staying.size(); ++i) {
      std::string raw;
      EXPECT_TRUE(staying[i]->readUntilClosed(10s, &raw)) << "client " << i << ": the server kept the connection open";
      // The position in this list is i / 4 of the loop above, so even positions asked for the
      // listing and odd ones for the post.
      EXPECT_EQ(WithoutDate(raw), pages[i % 2 == 0 ? 0 : 1]) << "client " << i;
    }
  }
  // The single connection must still be usable after the abandoned requests.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(StatusOf(server.get("/page?id=1")), 200);
  EXPECT_EQ(server.interrupt(), 0);
  // Read after the server has been stopped, so that messages written during shutdown count as
  // well.
  EXPECT_EQ(server.log(), "");
}

TEST(RequestPath, SlowReadersOfALargeFileHoldOnlyTheirOwnConnections) {
  testing_support::TestDatabase database;
  testing_support::TempDir files;
  // Far more than socket buffers usually hold, so while a client does not read, the server is left
  // with much of the answer unsent.
  files.write("big.bin", std::string(20 * 1024 * 1024, 'b'));
  testing_support::ServerProcess server({.dsn = database.dsn(), .files = files.path()});
  ASSERT_TRUE(server.ready()) << server.log();

  std::vector<std::unique_ptr<testing_support::LoopbackConnection>> readers;
  for (int i = 0; i < 48; ++i) {
    readers.push_back(std::make_unique<testing_support::LoopbackConnection>(server.port()));
    ASSERT_TRUE(readers.back()->send(KeepAliveRequest("GET", "/static/big.bin")));
  }
  // Gives the server time to run into the full buffers before About is measured.
  std::this_thread::sleep_for(300ms);
  for (int i = 0; i < 20; ++i) {
    auto begin = Clock::now();
    auto about = server.get("/about");
    ASSERT_TRUE(about.has_value());
    EXPECT_EQ(about->status, 200);
    EXPECT_LT(Clock::now() - begin, 2s) << "About waited behind the slow readers";
  }
  // Closes all the readers with their downloads unfinished; the server must still stop normally.
  readers.clear();
  EXPECT_EQ(server.interrupt(), 0);
}

TEST(RequestPath, ARoleGrantingTwoConnectionsServesEveryRequest) {
  testing_support::TestDatabase database;
  StorePosts(database, 5);
  const std::string role = "limited_" + database.name();
  database.exec("create role " + role + " login password 'limited' connection limit 2");
  database.exec("grant select on posts to " + role);
  testing_support::ServerProcess server({.dsn = database.dsn() + " user=" + role + " password=limited"});
  ASSERT_TRUE(server.ready()) << server.log();

  std::vector<std::future<int>> answers;
  for (int i = 0; i < 32; ++i) {
    // The async policy gives each request its own thread; with the default policy the calls could
    // be put off until get() and run one after another.
    answers.push_back(std::async(std::launch::async, [&server, i] {
      return StatusOf(server.get(i % 2 == 0 ? "/page?id=1" : "/post/read?id=" + std::string(KnownUuid)));
    }));
  }
  // 32 requests share at most two connections; they may wait for one, but none may fail because
  // PostgreSQL refuses a third.
  for (auto& answer : answers) EXPECT_EQ(answer.get(), 200);
  EXPECT_EQ(server.interrupt(), 0);
  // As in OneConnectionRole, the grant has to be taken back before the role can be dropped, here
  // after the server has stopped using it.
  database.exec("drop owned by " + role);
  database.exec("drop role " + role);
}

}  // namespace
