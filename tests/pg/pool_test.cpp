#include "platform/pg/pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/pg/connection.hpp"
#include "tests/support/run_coroutine.hpp"
#include "tests/support/table_lock.hpp"
#include "tests/support/test_database.hpp"

namespace {

namespace asio = boost::asio;
using platform::Result;
using platform::pg::AsyncConnection;
using platform::pg::Pool;
using platform::pg::Query;
using platform::pg::Statement;
using testing_support::RunCoroutine;
using testing_support::TableLock;
using testing_support::TestDatabase;

// The one value of a statement run through the pool, prepared by name.
asio::awaitable<Result<std::string>> FirstValue(Pool& pool, const Statement& statement) {
  const Query query{&statement, {}};
  auto results = co_await pool.run({&query, 1});
  if (!results) co_return platform::Fail(results.error());
  if (!results->front()) co_return platform::Fail(results->front().error());
  co_return std::string(results->front()->value(0, 0));
}

constexpr Statement BackendPid{"backend_pid", "select pg_backend_pid()::text", 0};

// The backend serving the statement.
asio::awaitable<Result<std::string>> AskBackendPid(Pool& pool) { return FirstValue(pool, BackendPid); }

constexpr Statement CountPosts{"count_posts", "select count(*)::text from posts", 0};

asio::awaitable<Result<std::string>> AskPostCount(Pool& pool) { return FirstValue(pool, CountPosts); }

constexpr Statement SlowBackendPid{"slow_backend_pid", "select pg_backend_pid()::text from pg_sleep(0.1)", 0};

// The backends of count runs made at once, each on a connection of its own when the pool's depth is 1.
asio::awaitable<std::vector<Result<std::string>>> ConcurrentPids(Pool& pool, int count) {
  auto executor = co_await asio::this_coro::executor;
  std::vector<Result<std::string>> pids(count, platform::Fail("not run"));
  int left = count;
  asio::steady_timer done(executor, asio::steady_timer::time_point::max());
  for (auto& pid : pids) {
    asio::co_spawn(
        executor,
        [&]() -> asio::awaitable<void> {
          pid = co_await FirstValue(pool, SlowBackendPid);
          if (--left == 0) done.cancel();
        },
        asio::detached);
  }
  co_await done.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return pids;
}

// Ends the sessions of the database but the caller's, and waits until they are gone.
void TerminateBackends(const TestDatabase& database) {
  database.exec(
      "select pg_terminate_backend(pid, 5000) from pg_stat_activity where datname = current_database() "
      "and pid <> pg_backend_pid()");
}

// Statements on the cluster's template database, for what a test's own database cannot do to itself.
void AdminExec(const std::string& sql) {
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

  // Starts a client on a loop; run() waits for it.
  void spawn(int loop, asio::awaitable<void> client) {
    ++clients_;
    asio::co_spawn(contexts_[loop], counted(std::move(client)), asio::detached);
  }

  // Runs every loop until all clients are done and then until its own work is done. A loop stays up
  // while any client runs, since a loop without a place of its own sends its runs to another's.
  void run() {
    std::vector<std::thread> threads;
    guards_.clear();
    for (auto& context : contexts_) {
      context.restart();
      guards_.emplace_back(context.get_executor());
    }
    if (clients_ == 0) guards_.clear();
    for (auto& context : contexts_) threads.emplace_back([&context] { context.run(); });
    for (auto& thread : threads) thread.join();
  }

 private:
  using Guard = asio::executor_work_guard<asio::io_context::executor_type>;

  asio::awaitable<void> counted(asio::awaitable<void> client) {
    co_await std::move(client);
    if (--clients_ == 0) {
      for (std::size_t i = 0; i < contexts_.size(); ++i) asio::post(contexts_[i], [this, i] { guards_[i].reset(); });
    }
  }

  std::vector<asio::io_context> contexts_;
  std::vector<Guard> guards_;
  std::atomic<int> clients_{0};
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
  auto first = RunCoroutine(loop, AskBackendPid(**pool));
  ASSERT_TRUE(first) << first.error().message();
  TerminateBackends(database);  // as a server restart would
  auto second = RunCoroutine(loop, AskBackendPid(**pool));
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_NE(*second, *first);
}

// A lost server costs no run an error: the run that finds its connection broken runs again on a
// fresh one, and no loop runs statements on a connection that the server has left, neither the loop
// that found out (its other connections take no more runs) nor the others (they check theirs).
TEST(Pool, ALostServerCostsNoRunAnError) {
  TestDatabase database;
  auto pool = Pool::Open(database.dsn(), 4, AsyncConnection::DefaultTimeLimit, 1);
  ASSERT_TRUE(pool);
  Loops loops(2);
  std::set<std::string> before;
  for (int loop = 0; loop < 2; ++loop) ASSERT_TRUE(RunCoroutine(loops[loop], AskBackendPid(**pool)));
  for (int loop = 0; loop < 2; ++loop) {
    for (auto& pid : RunCoroutine(loops[loop], ConcurrentPids(**pool, 2))) {
      ASSERT_TRUE(pid) << pid.error().message();
      before.insert(*pid);
    }
  }
  ASSERT_EQ(before.size(), 4u) << "each loop keeps two connections idle";
  TerminateBackends(database);

  auto retried = RunCoroutine(loops[0], AskBackendPid(**pool));
  ASSERT_TRUE(retried) << retried.error().message();
  EXPECT_FALSE(before.contains(*retried));
  // Two runs at once on each loop: each would be tried again, after an error, on a connection the
  // server has left.
  for (int loop = 0; loop < 2; ++loop) {
    for (auto& pid : RunCoroutine(loops[loop], ConcurrentPids(**pool, 2))) {
      ASSERT_TRUE(pid) << "loop " << loop << ": " << pid.error().message();
      EXPECT_FALSE(before.contains(*pid));
    }
  }
}

// The backend of the pool's one connection, killed with runs in flight on it: each run is answered
// once, after its second try on a connection opened since.
TEST(Pool, RunsInFlightOnAKilledConnectionRunAgainOnAFreshOne) {
  TestDatabase database;
  auto pool = Pool::Open(database.dsn(), 1);
  ASSERT_TRUE(pool);
  asio::io_context loop;
  auto first = RunCoroutine(loop, AskBackendPid(**pool));
  ASSERT_TRUE(first) << first.error().message();
  auto lock = std::make_unique<TableLock>(database.dsn());
  constexpr int Runs = 12;
  std::vector<Result<std::string>> counts(Runs, platform::Fail("not run"));
  int answers = 0;
  for (auto& count : counts) {
    asio::co_spawn(
        loop,
        [&]() -> asio::awaitable<void> {
          count = co_await AskPostCount(**pool);
          ++answers;
        },
        asio::detached);
  }
  std::thread killer([&] {
    EXPECT_TRUE(lock->waitForWaiter(std::chrono::seconds(5)));
    database.exec("select pg_terminate_backend(" + *first + ", 5000)");
    EXPECT_TRUE(lock->waitForWaiter(std::chrono::seconds(5))) << "the runs were not tried again";
    lock.reset();
  });
  loop.restart();
  loop.run();
  killer.join();
  EXPECT_EQ(answers, Runs);
  for (const auto& count : counts) {
    ASSERT_TRUE(count) << count.error().message();
    EXPECT_EQ(*count, "0");
  }
}

// A statement that waits for good (here for a lock) gives up after the pool's time limit, without a
// second try, and its connection is closed; the pool goes on with fresh ones.
TEST(Pool, AStatementStuckOnALockFailsAfterTheTimeLimit) {
  TestDatabase database;
  auto pool = Pool::Open(database.dsn(), 2, std::chrono::seconds(1));
  ASSERT_TRUE(pool);
  asio::io_context loop;
  ASSERT_TRUE(RunCoroutine(loop, AskPostCount(**pool)));
  auto holder = platform::pg::Connection::Open(database.dsn());
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->exec("begin"));
  ASSERT_TRUE(holder->exec("lock table posts in access exclusive mode"));

  auto stuck = RunCoroutine(loop, AskPostCount(**pool));
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error().message(), "no answer from the database within 1 s");
  auto waiting = holder->exec(
      "select count(*) from pg_stat_activity where datname = current_database() and wait_event_type = 'Lock'");
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->value(0, 0), "1") << "tried once only";

  ASSERT_TRUE(holder->exec("rollback"));
  auto after = RunCoroutine(loop, AskPostCount(**pool));
  EXPECT_TRUE(after) << after.error().message();
}

constexpr Statement ShortSleep{"short_sleep", "select pg_sleep(0.3)::text", 0};

asio::awaitable<Result<std::string>> SleepBriefly(Pool& pool) { return FirstValue(pool, ShortSleep); }

// Runs beyond what the connections take at once wait in line, and a line that keeps moving may be
// waited in for longer than the time limit.
TEST(Pool, ALineThatKeepsMovingOutlastsTheTimeLimit) {
  TestDatabase database;
  auto pool = Pool::Open(database.dsn(), 1, std::chrono::seconds(1), 2);
  ASSERT_TRUE(pool);
  asio::io_context loop;
  std::vector<Result<std::string>> moving(6, platform::Fail("not run"));
  for (auto& result : moving) {
    asio::co_spawn(loop, [&]() -> asio::awaitable<void> { result = co_await SleepBriefly(**pool); }, asio::detached);
  }
  loop.run();
  for (const auto& result : moving) EXPECT_TRUE(result) << result.error().message();
}

// A loop opens another connection only when each of its own carries depth runs.
TEST(Pool, ALoopOpensAnotherConnectionWhenEachCarriesDepthRuns) {
  TestDatabase database;
  auto pool = Pool::Open(database.dsn(), 8, AsyncConnection::DefaultTimeLimit, 3);
  ASSERT_TRUE(pool);
  asio::io_context loop;
  std::map<std::string, int> runsOfBackend;
  for (auto& pid : RunCoroutine(loop, ConcurrentPids(**pool, 7))) {
    ASSERT_TRUE(pid) << pid.error().message();
    ++runsOfBackend[*pid];
  }
  EXPECT_EQ(runsOfBackend.size(), 3u);
  for (auto& [pid, runs] : runsOfBackend) EXPECT_LE(runs, 3) << pid;
}

// Every connection stays with its loop, and together the loops never hold more than the pool's size.
TEST(Pool, ConnectionsStayWithTheirLoopsAndWithinTheSize) {
  TestDatabase database;
  auto pool = Pool::Open(database.dsn(), 4, AsyncConnection::DefaultTimeLimit, 2);
  ASSERT_TRUE(pool);
  Loops loops(2);
  std::mutex mutex;
  std::map<std::string, int> loopOfBackend;
  int failures = 0;
  auto client = [&](int loop) -> asio::awaitable<void> {
    for (int i = 0; i < 30; ++i) {
      auto pid = co_await AskBackendPid(**pool);
      std::lock_guard lock(mutex);
      if (!pid || loopOfBackend.emplace(*pid, loop).first->second != loop) ++failures;
    }
  };
  for (int loop = 0; loop < 2; ++loop) {
    for (int c = 0; c < 8; ++c) loops.spawn(loop, client(loop));
  }
  std::atomic<bool> done{false};
  int mostOpen = 0;
  std::thread watcher([&] {
    auto admin = platform::pg::Connection::Open(database.dsn());
    ASSERT_TRUE(admin);
    const std::string sql =
        "select count(*) from pg_stat_activity where datname = current_database() and pid <> "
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

// With one place a loop or more, the loops trade places; with fewer, a loop left without one runs its
// statements on another loop's connection.
TEST(Pool, WorksWithTheConnectionsTheDatabaseGrants) {
  for (int limit : {2, 1}) {
    SCOPED_TRACE("connection limit " + std::to_string(limit));
    TestDatabase database;
    const std::string role = "limited_" + database.name();
    AdminExec("create role " + role + " login connection limit " + std::to_string(limit));
    database.exec("grant select on posts to " + role);
    {
      auto pool = Pool::Open(database.dsn() + " user=" + role, 8, AsyncConnection::DefaultTimeLimit, 1);
      ASSERT_TRUE(pool) << pool.error().message();
      Loops loops(2);
      int failures = 0;
      std::mutex mutex;
      auto client = [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 20; ++i) {
          auto pid = co_await AskBackendPid(**pool);
          std::lock_guard lock(mutex);
          if (!pid) ADD_FAILURE() << pid.error().message();
          failures += pid ? 0 : 1;
        }
      };
      // The first loop takes what it can get before the second asks; then it has to give a place up.
      for (int c = 0; c < 6; ++c) loops.spawn(0, client());
      loops.run();
      for (int loop = 0; loop < 2; ++loop) {
        for (int c = 0; c < 6; ++c) loops.spawn(loop, client());
      }
      loops.run();
      EXPECT_EQ(failures, 0);
    }
    database.drop();
    AdminExec("drop role " + role);
  }
}

TEST(Pool, FailsFastWhileTheDatabaseIsAwayAndRecoversWhenItIsBack) {
  TestDatabase database;
  auto pool = Pool::Open(database.dsn(), 2, std::chrono::seconds(1));
  ASSERT_TRUE(pool);
  asio::io_context loop;
  ASSERT_TRUE(RunCoroutine(loop, AskBackendPid(**pool)));
  // Opened now, so that letting connections in again later takes one round trip, not a connect.
  auto admin = platform::pg::Connection::Open(testing_support::ClusterDsn());
  ASSERT_TRUE(admin) << admin.error().message();
  auto adminExec = [&admin](const std::string& sql) {
    auto result = admin->exec(sql);
    EXPECT_TRUE(result) << sql << ": " << result.error().message();
  };

  adminExec("alter database " + database.name() + " allow_connections false");
  adminExec("select pg_terminate_backend(pid) from pg_stat_activity where datname = '" + database.name() + "'");
  // Finds its connection lost and, as a failover may be under way, keeps trying for the time limit. It
  // ends on a failed attempt, and each attempt since the break has doubled the back-off from 0.1 s: it
  // is now 1 s when attempts are quick, far longer than letting connections in again takes.
  auto lost = RunCoroutine(loop, AskBackendPid(**pool));
  ASSERT_FALSE(lost);
  auto refused = RunCoroutine(loop, AskBackendPid(**pool));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("is not currently accepting connections"), std::string::npos)
      << refused.error().message();
  // Within the back-off the last error comes back without another attempt: one now would succeed.
  adminExec("alter database " + database.name() + " allow_connections true");
  auto again = RunCoroutine(loop, AskBackendPid(**pool));
  ASSERT_FALSE(again) << "connected again within the back-off";
  EXPECT_EQ(again.error(), refused.error());

  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // past the longest back-off
  auto back = RunCoroutine(loop, AskBackendPid(**pool));
  EXPECT_TRUE(back) << back.error().message();
}

// A statement whose every execution answers differently, so that the answers tell how often it ran;
// marked shareable as a read would be, to see the sharing.
constexpr Statement SharedNext{"shared_next", "select nextval('runs')::text || $1::int::text", 1,
                               platform::pg::Sharing::IdenticalRuns};
constexpr Statement OwnNext{"own_next", "select nextval('runs')::text || $1::int::text", 1};
constexpr Statement NextRun{"next_run", "select nextval('runs')::text", 0, platform::pg::Sharing::IdenticalRuns};
constexpr Statement Echo{"echo", "select $1::int::text", 1, platform::pg::Sharing::IdenticalRuns};
constexpr Statement SlowEcho{"slow_echo", "select $1::int::text from pg_sleep(0.2)", 1,
                             platform::pg::Sharing::IdenticalRuns};

// Each query's value or error text, or the run's error.
using Answers = std::vector<std::string>;

asio::awaitable<Answers> RunAnswers(Pool& pool, std::vector<Query> queries) {
  auto results = co_await pool.run(queries);
  if (!results) co_return Answers{results.error().message()};
  Answers answers;
  for (const auto& result : *results) {
    answers.push_back(result ? std::string(result->value(0, 0)) : result.error().message());
  }
  co_return answers;
}

Query WithParameter(const Statement& statement, std::string parameter) {
  Query query{&statement, {}};
  query.parameters.emplace_back(std::move(parameter));
  return query;
}

// The first value of a run of the statement with the parameter, or its error's text.
asio::awaitable<std::string> ValueOrError(Pool& pool, const Statement& statement, std::string parameter) {
  std::vector<Query> queries{WithParameter(statement, std::move(parameter))};
  co_return (co_await RunAnswers(pool, std::move(queries))).front();
}

// A pool of one connection, open, over a database with the sequence "runs"; its place(s) taken by
// sleeping runs, so that the runs a test starts next wait in line.
class PoolSharing : public testing::Test {
 protected:
  void open(std::size_t depth) {
    database_.exec("create sequence runs");
    auto pool = Pool::Open(database_.dsn(), 1, AsyncConnection::DefaultTimeLimit, depth);
    ASSERT_TRUE(pool);
    pool_ = std::move(*pool);
    ASSERT_TRUE(RunCoroutine(loop_, SleepBriefly(*pool_)));
    for (std::size_t i = 0; i < depth; ++i) asio::co_spawn(loop_, SleepBriefly(*pool_), asio::detached);
  }

  void run() {
    loop_.restart();
    loop_.run();
  }

  TestDatabase database_;
  std::unique_ptr<Pool> pool_;
  asio::io_context loop_;
};

// Identical runs of shareable statements that wait in line together take the answer of one execution,
// success or error; other parameters, and statements not marked shareable, run on their own.
TEST_F(PoolSharing, IdenticalShareableRunsWaitingTogetherShareOneExecution) {
  ASSERT_NO_FATAL_FAILURE(open(1));
  struct Case {
    const Statement* statement;
    std::string parameter;
  };
  const std::vector<Case> cases = {
      {&SharedNext, "1"}, {&SharedNext, "2"}, {&SharedNext, "1"}, {&OwnNext, "1"},    {&SharedNext, "x"},
      {&SharedNext, "1"}, {&OwnNext, "1"},    {&SharedNext, "2"}, {&SharedNext, "x"},
  };
  std::vector<std::string> answers(cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    asio::co_spawn(
        loop_,
        [&, i]() -> asio::awaitable<void> {
          answers[i] = co_await ValueOrError(*pool_, *cases[i].statement, cases[i].parameter);
        },
        asio::detached);
  }
  run();
  const std::string invalid = "ERROR: invalid input syntax for type integer: \"x\" (SQLSTATE 22P02)";
  EXPECT_EQ(answers[0], answers[2]);
  EXPECT_EQ(answers[0], answers[5]);
  EXPECT_EQ(answers[1], answers[7]);
  EXPECT_EQ(answers[4], invalid);
  EXPECT_EQ(answers[8], invalid);
  const std::set<std::string> distinct{answers[0], answers[1], answers[3], answers[6]};
  EXPECT_EQ(distinct.size(), 4u);
  for (const std::size_t i : {0, 3, 6}) EXPECT_TRUE(answers[i].ends_with("1")) << answers[i];
  EXPECT_TRUE(answers[1].ends_with("2")) << answers[1];
}

// A run that others follow and whose caller leaves before its answer leaves them to run on their own;
// a follower that leaves takes nothing from the others.
TEST_F(PoolSharing, FollowersOfARunWhoseCallerLeavesAreStillAnswered) {
  using namespace asio::experimental::awaitable_operators;
  ASSERT_NO_FATAL_FAILURE(open(1));
  int left = 0;
  auto leaving = [&]() -> asio::awaitable<void> {
    asio::steady_timer patience(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
    auto outcome = co_await (ValueOrError(*pool_, SharedNext, "1") || patience.async_wait(asio::use_awaitable));
    if (outcome.index() == 1) ++left;
  };
  std::vector<std::string> answers(3);
  auto staying = [&](std::size_t i) -> asio::awaitable<void> {
    answers[i] = co_await ValueOrError(*pool_, SharedNext, "1");
  };
  asio::co_spawn(loop_, leaving(), asio::detached);  // the one the others follow
  asio::co_spawn(loop_, staying(0), asio::detached);
  asio::co_spawn(loop_, leaving(), asio::detached);  // a follower
  asio::co_spawn(loop_, staying(1), asio::detached);
  asio::co_spawn(loop_, staying(2), asio::detached);
  run();
  EXPECT_EQ(left, 2) << "an answer came before the callers left";
  for (const auto& answer : answers) EXPECT_TRUE(answer.ends_with("1")) << answer;
  EXPECT_EQ(answers[0], answers[1]);
  EXPECT_EQ(answers[0], answers[2]);
}

// The runs in line with the same shareable statements as the one that leaves it go out with it: a
// query that several ask for runs once, and each run gets what it would have got alone, a failure of
// one run touching no other.
TEST_F(PoolSharing, RunsInLineWithTheSameStatementsGoOutTogether) {
  ASSERT_NO_FATAL_FAILURE(open(1));
  const std::vector<std::string> parameters = {"1", "2", "x", "3", "2"};
  std::vector<Answers> answers(parameters.size());
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    asio::co_spawn(
        loop_,
        [&, i]() -> asio::awaitable<void> {
          std::vector<Query> queries{Query{&NextRun, {}}, WithParameter(Echo, parameters[i]), Query{&NextRun, {}}};
          answers[i] = co_await RunAnswers(*pool_, std::move(queries));
        },
        asio::detached);
  }
  run();
  const std::string skipped = AsyncConnection::Skipped;
  const std::string invalid = "ERROR: invalid input syntax for type integer: \"x\" (SQLSTATE 22P02)";
  ASSERT_EQ(answers[0].size(), 3u);
  const std::string first = answers[0][0];
  const std::string last = answers[0][2];
  EXPECT_LT(std::stoi(first), std::stoi(last));
  EXPECT_EQ(answers[1], (Answers{first, "2", last}));
  EXPECT_EQ(answers[2], (Answers{first, invalid, skipped}));
  EXPECT_EQ(answers[3], (Answers{first, "3", last}));
  EXPECT_EQ(answers[4], answers[1]);
}

// The runs that follow one whose caller leaves before the answer, and those it took along, run on
// their own.
TEST_F(PoolSharing, RunsCarriedByOneWhoseCallerLeavesAreStillAnswered) {
  using namespace asio::experimental::awaitable_operators;
  // Two places, both taken at first; the run left behind by the caller that leaves holds one of them.
  ASSERT_NO_FATAL_FAILURE(open(2));
  bool left = false;
  auto leaving = [&]() -> asio::awaitable<void> {
    // Past the 0.3 s sleep, when its run is out, before the three slow queries are done.
    asio::steady_timer patience(co_await asio::this_coro::executor, std::chrono::milliseconds(450));
    std::vector<Query> queries{Query{&NextRun, {}}, WithParameter(SlowEcho, "1")};
    auto outcome = co_await (RunAnswers(*pool_, std::move(queries)) || patience.async_wait(asio::use_awaitable));
    left = outcome.index() == 1;
  };
  std::vector<Answers> answers(3);
  auto staying = [&](std::size_t i) -> asio::awaitable<void> {
    std::vector<Query> queries{Query{&NextRun, {}}, WithParameter(SlowEcho, std::to_string(i + 1))};
    answers[i] = co_await RunAnswers(*pool_, std::move(queries));
  };
  asio::co_spawn(loop_, leaving(), asio::detached);
  asio::co_spawn(loop_, staying(0), asio::detached);  // follows the one that leaves
  asio::co_spawn(loop_, staying(1), asio::detached);  // taken along by it, with the next
  asio::co_spawn(loop_, staying(2), asio::detached);
  run();
  EXPECT_TRUE(left) << "the answer came before the caller left";
  for (std::size_t i = 0; i < answers.size(); ++i) {
    ASSERT_EQ(answers[i].size(), 2u) << answers[i].front();
    EXPECT_EQ(answers[i][1], std::to_string(i + 1));
  }
}

}  // namespace
