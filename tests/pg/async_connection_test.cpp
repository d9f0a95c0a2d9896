#include "platform/pg/async_connection.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/pg/connection.hpp"
#include "tests/support/required.hpp"
#include "tests/support/run_coroutine.hpp"
#include "tests/support/table_lock.hpp"
#include "tests/support/test_database.hpp"
#include "tests/support/wait_until.hpp"

namespace {

namespace asio = boost::asio;
using platform::pg::AsyncConnection;
using platform::pg::Query;
using platform::pg::SessionSettings;
using platform::pg::Statement;
using testing_support::RunCoroutine;
using testing_support::TestDatabase;
using Outcome = std::vector<std::string>;

const std::string Skipped = "statement skipped: an earlier statement of its pipeline failed";
const std::string Syntax = "ERROR: syntax error at or near \"selec\" (SQLSTATE 42601)";

constexpr Statement Number{"number", "select $1::int", 1};
constexpr Statement Divide{"divide", "select 1 / $1::int", 1};
constexpr Statement Broken{"broken", "selec 1", 0};
constexpr Statement Unnamed{"", "select current_setting('TimeZone') || ' ' || current_setting('DateStyle')", 0};
constexpr Statement Prepared{"", "select count(*) from pg_prepared_statements", 0};
constexpr Statement CountPosts{"count_posts", "select count(*) from posts", 0};
constexpr Statement Sleep{"sleep", "select pg_sleep($1::float8)::text || 'slept'", 1};
constexpr Statement Long{"long", "select repeat('x', $1::int)", 1};
constexpr Statement BackendPid{"", "select pg_backend_pid()", 0};
constexpr Statement ShortLockWaits{"", "set lock_timeout = '200ms'", 0};
constexpr Statement EndlessLockWaits{"", "set lock_timeout = 0", 0};

Query MakeQuery(const Statement& statement, platform::pg::Parameters parameters = {}) {
  return {&statement, std::move(parameters)};
}

// Each query's value in row 0, column 0, or its error; the outer error alone when the run failed.
Outcome Outcomes(const platform::Result<AsyncConnection::Results>& results) {
  if (!results) return {results.error().message()};
  Outcome texts;
  for (const auto& result : *results) {
    if (!result) {
      texts.push_back(result.error().message());
    } else {
      texts.push_back(result->rows() > 0 ? std::string(result->value(0, 0)) : "");
    }
  }
  return texts;
}

// Until the backend has nothing left to do: true, or false after a few seconds.
bool WaitUntilIdle(const std::string& dsn, const std::string& pid) {
  auto admin = platform::pg::Connection::Open(dsn);
  if (!admin) return false;
  return testing_support::WaitUntil(
      [&] {
        auto state = admin->exec("select state from pg_stat_activity where pid = " + pid);
        return state && state->value(0, 0) == "idle";
      },
      std::chrono::seconds(5));
}

class AsyncConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override { connection_ = connect(); }

  std::shared_ptr<AsyncConnection> connect() {
    auto settings = testing_support::Required(SessionSettings::For(database_.dsn()), "the session settings");
    return testing_support::Required(RunCoroutine(loop_, AsyncConnection::Connect(settings)), "the connection");
  }

  Outcome run(std::vector<Query> queries) { return Outcomes(RunCoroutine(loop_, connection_->run(queries))); }

  // Runs every run at once, all in flight together on the connection, and gives their outcomes. With
  // the backend's pid, the loop's thread waits once they are sent until the backend has answered
  // them all, so that their results are all there when the connection first looks.
  std::vector<Outcome> runAtOnce(const std::vector<std::vector<Query>>& runs, const std::string& pileUpFrom = "") {
    std::vector<Outcome> outcomes(runs.size());
    std::size_t left = runs.size();
    for (std::size_t i = 0; i < runs.size(); ++i) {
      asio::co_spawn(
          loop_,
          [&, i]() -> asio::awaitable<void> {
            outcomes[i] = Outcomes(co_await connection_->run(runs[i]));
            --left;
          },
          asio::detached);
    }
    // Spawned after the runs, this sees them all sent.
    std::size_t together = 0;
    asio::co_spawn(
        loop_,
        [&]() -> asio::awaitable<void> {
          together = connection_->inFlight();
          if (!pileUpFrom.empty()) {
            EXPECT_TRUE(WaitUntilIdle(database_.dsn(), pileUpFrom));
          }
          co_return;
        },
        asio::detached);
    loop_.restart();
    while (left > 0 && loop_.run_one() > 0) {
    }
    EXPECT_GE(together, std::min<std::size_t>(runs.size(), 2));
    return outcomes;
  }

  std::string backendPid() { return backendPid(*connection_); }
  std::string backendPid(AsyncConnection& connection) {
    const std::vector<Query> queries{MakeQuery(BackendPid)};
    return Outcomes(RunCoroutine(loop_, connection.run(queries))).at(0);
  }

  TestDatabase database_;
  asio::io_context loop_;
  std::shared_ptr<AsyncConnection> connection_;
};

TEST_F(AsyncConnectionTest, EachStatementOfAPipelineHasItsResultOrError) {
  EXPECT_EQ(run({MakeQuery(Unnamed), MakeQuery(Number, {"1"}), MakeQuery(Divide, {"2"})}),
            (Outcome{"UTC ISO, YMD", "1", "0"}));
  EXPECT_EQ(run({MakeQuery(Number, {"1"}), MakeQuery(Divide, {"0"}), MakeQuery(Number, {"3"}), MakeQuery(Unnamed)}),
            (Outcome{"1", "ERROR: division by zero (SQLSTATE 22012)", Skipped, Skipped}));
  // A statement that cannot be prepared fails as itself, and is prepared afresh the next time.
  EXPECT_EQ(run({MakeQuery(Broken), MakeQuery(Number, {"5"})}), (Outcome{Syntax, Skipped}));
  EXPECT_EQ(run({MakeQuery(Number, {"6"}), MakeQuery(Broken)}), (Outcome{"6", Syntax}));
  // A statement whose preparation was skipped is prepared the next time it is needed.
  EXPECT_EQ(run({MakeQuery(Divide, {"0"}), MakeQuery(CountPosts)}),
            (Outcome{"ERROR: division by zero (SQLSTATE 22012)", Skipped}));
  EXPECT_EQ(run({MakeQuery(CountPosts)}), (Outcome{"0"}));
  // A value that libpq cannot send stops the pipeline there.
  EXPECT_EQ(run({MakeQuery(Number, {"7"}), MakeQuery(Number, {std::string("8\0", 2)}), MakeQuery(Number, {"9"})}),
            (Outcome{"7", "parameter $1 contains a zero byte", Skipped}));
  EXPECT_EQ(run({MakeQuery(Number, {std::nullopt})}), (Outcome{""}));
  // Prepared once each, whatever failed in between; the unnamed ones are not kept.
  EXPECT_EQ(run({MakeQuery(Prepared)}), (Outcome{"3"}));
  EXPECT_FALSE(connection_->broken());
}

// With a synchronisation point after each query, a failure reaches no other query of the run.
TEST_F(AsyncConnectionTest, AFailureReachingItsOwnQueryOnlySkipsNothing) {
  const std::vector<Query> queries{MakeQuery(Number, {"1"}), MakeQuery(Divide, {"0"}),
                                   MakeQuery(Broken),        MakeQuery(Number, {std::string("2\0", 2)}),
                                   MakeQuery(CountPosts),    MakeQuery(Number, {"3"})};
  EXPECT_EQ(Outcomes(RunCoroutine(loop_, connection_->run(queries, AsyncConnection::Reach::OwnQuery))),
            (Outcome{"1", "ERROR: division by zero (SQLSTATE 22012)", Syntax, "parameter $1 contains a zero byte", "0",
                     "3"}));
  EXPECT_EQ(run({MakeQuery(Broken), MakeQuery(CountPosts)}), (Outcome{Syntax, Skipped}));
  EXPECT_FALSE(connection_->broken());
}

// Runs in flight together keep the outcomes they have alone: an error skips the rest of its own run
// only, and a preparation still on its way (or failing) decides no other run's outcome.
TEST_F(AsyncConnectionTest, RunsInFlightTogetherKeepTheOutcomesTheyHaveAlone) {
  const std::vector<std::pair<std::vector<Query>, Outcome>> cases = {
      {{MakeQuery(Number, {"1"}), MakeQuery(Divide, {"2"})}, {"1", "0"}},
      {{MakeQuery(Divide, {"0"}), MakeQuery(Number, {"3"})}, {"ERROR: division by zero (SQLSTATE 22012)", Skipped}},
      {{MakeQuery(Number, {"4"})}, {"4"}},
      {{MakeQuery(Broken), MakeQuery(Number, {"5"})}, {Syntax, Skipped}},
      {{MakeQuery(Broken)}, {Syntax}},
      {{MakeQuery(Number, {"6"}), MakeQuery(Number, {std::string("7\0", 2)})},
       {"6", "parameter $1 contains a zero byte"}},
      {{MakeQuery(Number, {std::string("7\0", 2)})}, {"parameter $1 contains a zero byte"}},
      {{MakeQuery(Unnamed), MakeQuery(Number, {"8"})}, {"UTC ISO, YMD", "8"}},
      {{MakeQuery(Divide, {"1"}), MakeQuery(Number, {"9"})}, {"1", "9"}},
  };
  std::vector<std::vector<Query>> runs;
  std::vector<Outcome> expected;
  for (int round = 0; round < 3; ++round) {
    for (const auto& [queries, outcome] : cases) {
      runs.push_back(queries);
      expected.push_back(outcome);
    }
  }
  // Once on a fresh session, where the statements are being prepared, and once more when they are.
  EXPECT_EQ(runAtOnce(runs), expected);
  EXPECT_EQ(runAtOnce(runs), expected);
  EXPECT_EQ(connection_->inFlight(), 0u);
  EXPECT_FALSE(connection_->broken());
}

// A statement that fails while other runs are in flight behind it, waiting for a lock past the
// session's lock_timeout or cancelled by an administrator, costs no other run its answer.
TEST_F(AsyncConnectionTest, AStatementThatFailsInFlightLeavesTheOtherRunsAnswersIntact) {
  ASSERT_EQ(run({MakeQuery(ShortLockWaits)}), Outcome{""});
  const std::string pid = backendPid();
  const std::vector<std::vector<Query>> runs = {
      {MakeQuery(Number, {"1"})},
      {MakeQuery(CountPosts), MakeQuery(Number, {"2"})},
      {MakeQuery(Number, {"3"}), MakeQuery(Number, {"4"})},
      {MakeQuery(CountPosts)},
      {MakeQuery(Number, {"5"})},
  };
  {
    testing_support::TableLock lock(database_.dsn());
    EXPECT_EQ(runAtOnce(runs), (std::vector<Outcome>{
                                   {"1"},
                                   {"ERROR: canceling statement due to lock timeout (SQLSTATE 55P03)", Skipped},
                                   {"3", "4"},
                                   {"ERROR: canceling statement due to lock timeout (SQLSTATE 55P03)"},
                                   {"5"},
                               }));
  }

  ASSERT_EQ(run({MakeQuery(EndlessLockWaits)}), Outcome{""});
  testing_support::TableLock lock(database_.dsn());
  std::thread canceller([&] {
    EXPECT_TRUE(lock.waitForWaiter(std::chrono::seconds(5)));
    database_.exec("select pg_cancel_backend(" + pid + ")");
  });
  auto outcomes = runAtOnce({runs[0], runs[1], runs[2], runs[4]});
  canceller.join();
  EXPECT_EQ(outcomes, (std::vector<Outcome>{
                          {"1"},
                          {"ERROR: canceling statement due to user request (SQLSTATE 57014)", Skipped},
                          {"3", "4"},
                          {"5"},
                      }));
  EXPECT_FALSE(connection_->broken());
}

// A run whose caller stops waiting has its results read and dropped; the runs behind it get theirs.
TEST_F(AsyncConnectionTest, ARunWhoseCallerLeavesHasItsResultsDropped) {
  using namespace asio::experimental::awaitable_operators;
  std::vector<Outcome> outcomes(3);
  auto leaving = [&]() -> asio::awaitable<void> {
    asio::steady_timer patience(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
    const std::vector<Query> queries{MakeQuery(Sleep, {"0.3"})};
    auto outcome = co_await (connection_->run(queries) || patience.async_wait(asio::use_awaitable));
    EXPECT_EQ(outcome.index(), 1u) << "the sleep ended before the caller left";
  };
  asio::co_spawn(loop_, leaving(), asio::detached);
  for (int i = 0; i < 3; ++i) {
    asio::co_spawn(
        loop_,
        [&, i]() -> asio::awaitable<void> {
          const std::vector<Query> queries{MakeQuery(Number, {std::to_string(i)}), MakeQuery(Sleep, {"0.1"})};
          outcomes[i] = Outcomes(co_await connection_->run(queries));
        },
        asio::detached);
  }
  loop_.restart();
  loop_.run();
  EXPECT_EQ(outcomes, (std::vector<Outcome>{{"0", "slept"}, {"1", "slept"}, {"2", "slept"}}));
  EXPECT_EQ(run({MakeQuery(Number, {"3"})}), Outcome{"3"});
  EXPECT_EQ(connection_->inFlight(), 0u);
}

// The results of many runs at once, more than libpq reads at a time and arriving together, are all
// taken in.
TEST_F(AsyncConnectionTest, TheResultsOfManyRunsAtOnceAllArrive) {
  std::vector<std::vector<Query>> runs;
  std::vector<Outcome> expected;
  for (int i = 0; i < 10; ++i) {
    const int length = 3000 + 100 * i;
    runs.push_back({MakeQuery(Long, {std::to_string(length)})});
    expected.push_back({std::string(static_cast<std::size_t>(length), 'x')});
  }
  EXPECT_TRUE(runAtOnce(runs, backendPid()) == expected);
}

TEST_F(AsyncConnectionTest, ALostConnectionFailsEveryRunInFlightAndStaysBroken) {
  const std::string pid = backendPid();
  testing_support::TableLock lock(database_.dsn());
  std::thread terminator([&] {
    EXPECT_TRUE(lock.waitForWaiter(std::chrono::seconds(5)));
    database_.exec("select pg_terminate_backend(" + pid + ")");
  });
  auto outcomes = runAtOnce({{MakeQuery(CountPosts)}, {MakeQuery(Number, {"1"})}, {MakeQuery(Number, {"2"})}});
  terminator.join();
  ASSERT_EQ(outcomes.size(), 3u);
  for (const auto& outcome : outcomes) {
    ASSERT_EQ(outcome.size(), 1u);
    EXPECT_EQ(outcome, outcomes[0]);
  }
  EXPECT_TRUE(connection_->broken());
  EXPECT_FALSE(connection_->timedOut());
  EXPECT_EQ(run({MakeQuery(Number, {"3"})}), outcomes[0]);
}

// A server that leaves an idle connection: the connection's next run fails at once, with libpq's
// message, and so does a check of it.
TEST_F(AsyncConnectionTest, AConnectionTheServerLeftWhileIdleFailsAtOnce) {
  auto checked = connect();
  for (auto* connection : {connection_.get(), checked.get()}) {
    database_.exec("select pg_terminate_backend(" + backendPid(*connection) + ", 5000)");
  }
  EXPECT_FALSE(checked->probe());
  EXPECT_TRUE(checked->broken());

  const auto before = std::chrono::steady_clock::now();
  auto lost = run({MakeQuery(Number, {"1"})});
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_NE(lost[0].find("server closed the connection"), std::string::npos) << lost[0];
  EXPECT_TRUE(connection_->broken());
  EXPECT_FALSE(connection_->timedOut());
  EXPECT_EQ(run({MakeQuery(Number, {"2"})}), lost);
}

TEST(AsyncConnect, FailsWithLibpqsMessage) {
  auto settings = SessionSettings::For("host=127.0.0.1 port=1 connect_timeout=5");
  ASSERT_TRUE(settings);
  auto connection = RunCoroutine(AsyncConnection::Connect(*settings));
  ASSERT_FALSE(connection);
  EXPECT_NE(connection.error().message().find("127.0.0.1"), std::string::npos) << connection.error().message();
}

// A server that takes the connection but never answers, as a frozen host does.
TEST(AsyncConnect, GivesUpOnASilentServerAfterTheTimeLimit) {
  asio::io_context loop;
  asio::ip::tcp::acceptor silent(loop, {asio::ip::address_v4::loopback(), 0});
  auto settings = SessionSettings::For("host=127.0.0.1 port=" + std::to_string(silent.local_endpoint().port()));
  ASSERT_TRUE(settings);
  auto connection = RunCoroutine(loop, AsyncConnection::Connect(*settings, std::chrono::milliseconds(300)));
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error().message(), "connecting: no answer from the database within 300 ms");
}

}  // namespace
