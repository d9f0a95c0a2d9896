#include "platform/pg/pool.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/pg/connection.hpp"
#include "tests/support/run_coroutine.hpp"
#include "tests/support/test_database.hpp"

namespace {

namespace asio = boost::asio;
using platform::Result;
using platform::pg::Pool;
using platform::pg::Query;
using platform::pg::Statement;
using testing_support::RunCoroutine;
using testing_support::TestDatabase;

constexpr Statement BackendPid{"backend_pid", "select pg_backend_pid()::text", 0};

// The backend serving the statement, through a statement prepared by name.
asio::awaitable<Result<std::string>> backendPid(Pool& pool) {
  const Query query{&BackendPid, {}};
  auto results = co_await pool.run({&query, 1});
  if (!results) co_return platform::fail(results.error());
  if (!results->front()) co_return platform::fail(results->front().error());
  co_return std::string(results->front()->value(0, 0));
}

// Statements on the cluster's template database, for what a test's own database cannot do to itself.
void adminExec(const std::string& sql) {
  auto admin = platform::pg::Connection::Open(testing_support::ClusterDsn());
  ASSERT_TRUE(admin) << admin.error().message();
  auto result = admin->exec(sql);
  ASSERT_TRUE(result) << sql << ": " << result.error().message();
}

// Loops, each an io_context run by a thread of its own, as the server runs them.
class Loops {
 public:
  explicit Loops(int count) : contexts_(count) {}

  asio::io_context& operator[](int i) { return contexts_[i]; }

  // Runs every loop until its work is done.
  void run() {
    std::vector<std::thread> threads;
    for (auto& context : contexts_) {
      context.restart();
      threads.emplace_back([&context] { context.run(); });
    }
    for (auto& thread : threads) thread.join();
  }

 private:
  std::vector<asio::io_context> contexts_;
};

TEST(Pool, OpenFailsWithTheFirstConnectionsErrorAndOnSizeZero) {
  auto refused = Pool::Open("host=127.0.0.1 port=1 connect_timeout=5", 2);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("127.0.0.1"), std::string::npos);

  TestDatabase database;
  EXPECT_FALSE(Pool::Open(database.dsn(), 0));
  auto pool = Pool::Open(database.dsn(), 3);
  ASSERT_TRUE(pool);
  EXPECT_EQ((*pool)->size(), 3u);
}

TEST(Pool, ABrokenConnectionIsReplacedAndItsStatementsPreparedAgain) {
  TestDatabase database;
  auto pool = Pool::Open(database.dsn(), 1);
  ASSERT_TRUE(pool);
  asio::io_context loop;
  auto first = RunCoroutine(loop, backendPid(**pool));
  ASSERT_TRUE(first) << first.error().message();
  database.exec("select pg_terminate_backend(" + *first + ")");  // as a server restart would
  (void)RunCoroutine(loop, backendPid(**pool));  // may fail: the connection was lost
  auto second = RunCoroutine(loop, backendPid(**pool));
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_NE(*second, *first);
}

// Every lease is exclusive, every connection stays with its loop, and together the loops never hold
// more than the pool's size.
TEST(Pool, LoopsNeverShareConnectionsAndStayWithinTheSize) {
  TestDatabase database;
  auto pool = Pool::Open(database.dsn(), 4);
  ASSERT_TRUE(pool);
  Loops loops(2);
  std::mutex mutex;
  std::map<std::string, int> loopOfBackend;
  std::set<std::string> leased;
  int failures = 0;
  auto client = [&](int loop) -> asio::awaitable<void> {
    for (int i = 0; i < 30; ++i) {
      auto lease = co_await (*pool)->acquire();
      if (!lease) {
        std::lock_guard lock(mutex);
        ++failures;
        continue;
      }
      const Query query{&BackendPid, {}};
      auto results = co_await (*lease)->run({&query, 1});
      std::string pid = results && results->front() ? std::string(results->front()->value(0, 0)) : "";
      {
        std::lock_guard lock(mutex);
        const bool exclusive = leased.insert(pid).second;
        const bool ownLoop = loopOfBackend.emplace(pid, loop).first->second == loop;
        if (pid.empty() || !exclusive || !ownLoop) ++failures;
      }
      co_await (*lease)->run({&query, 1});  // another round trip while the lease is held
      std::lock_guard lock(mutex);
      leased.erase(pid);
    }
  };
  for (int loop = 0; loop < 2; ++loop) {
    for (int c = 0; c < 8; ++c) asio::co_spawn(loops[loop], client(loop), asio::detached);
  }
  std::atomic<bool> done{false};
  int mostOpen = 0;
  std::thread watcher([&] {
    auto admin = platform::pg::Connection::Open(database.dsn());
    ASSERT_TRUE(admin);
    const std::string sql = "select count(*) from pg_stat_activity where datname = current_database() and pid <> "
                            "pg_backend_pid()";
    while (!done) {
      auto open = admin->exec(sql);
      ASSERT_TRUE(open);
      mostOpen = std::max(mostOpen, std::stoi(std::string(open->value(0, 0))));
    }
  });
  loops.run();
  done = true;
  watcher.join();
  EXPECT_EQ(failures, 0);
  EXPECT_GE(mostOpen, 2);
  EXPECT_LE(mostOpen, 4);
  std::set<int> loopsServed;
  for (auto& [pid, loop] : loopOfBackend) loopsServed.insert(loop);
  EXPECT_EQ(loopsServed.size(), 2u);
}

TEST(Pool, WorksWithTheConnectionsTheDatabaseGrants) {
  TestDatabase database;
  const std::string role = "limited_" + database.name();
  adminExec("create role " + role + " login connection limit 2");
  database.exec("grant select on posts to " + role);
  {
    auto pool = Pool::Open(database.dsn() + " user=" + role, 8);
    ASSERT_TRUE(pool) << pool.error().message();
    Loops loops(2);
    int failures = 0;
    std::mutex mutex;
    auto client = [&]() -> asio::awaitable<void> {
      for (int i = 0; i < 20; ++i) {
        auto pid = co_await backendPid(**pool);
        std::lock_guard lock(mutex);
        if (!pid) ADD_FAILURE() << pid.error().message();
        failures += pid ? 0 : 1;
      }
    };
    // The first loop takes what it can get before the second asks; then it has to give a place up.
    for (int c = 0; c < 6; ++c) asio::co_spawn(loops[0], client(), asio::detached);
    loops.run();
    for (int loop = 0; loop < 2; ++loop) {
      for (int c = 0; c < 6; ++c) asio::co_spawn(loops[loop], client(), asio::detached);
    }
    loops.run();
    EXPECT_EQ(failures, 0);
  }
  database.drop();
  adminExec("drop role " + role);
}

TEST(Pool, FailsFastWhileTheDatabaseIsAwayAndRecoversWhenItIsBack) {
  TestDatabase database;
  auto pool = Pool::Open(database.dsn(), 2);
  ASSERT_TRUE(pool);
  asio::io_context loop;
  ASSERT_TRUE(RunCoroutine(loop, backendPid(**pool)));

  adminExec("alter database " + database.name() + " allow_connections false");
  adminExec("select pg_terminate_backend(pid) from pg_stat_activity where datname = '" + database.name() + "'");
  (void)RunCoroutine(loop, backendPid(**pool));  // finds its connection lost
  auto refused = RunCoroutine(loop, backendPid(**pool));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("is not currently accepting connections"), std::string::npos)
      << refused.error().message();
  // Within the back-off the last error comes back without another attempt.
  auto again = RunCoroutine(loop, backendPid(**pool));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), refused.error());

  adminExec("alter database " + database.name() + " allow_connections true");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // past the longest back-off
  auto back = RunCoroutine(loop, backendPid(**pool));
  EXPECT_TRUE(back) << back.error().message();
}

}  // namespace
