#include "platform/pg/async_connection.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "tests/support/run_coroutine.hpp"
#include "tests/support/test_database.hpp"

namespace {

using platform::pg::AsyncConnection;
using platform::pg::Query;
using platform::pg::SessionSettings;
using platform::pg::Statement;
using testing_support::RunCoroutine;
using testing_support::TestDatabase;

const std::string Skipped = "statement skipped: an earlier statement of its pipeline failed";

constexpr Statement Number{"number", "select $1::int", 1};
constexpr Statement Divide{"divide", "select 1 / $1::int", 1};
constexpr Statement Broken{"broken", "selec 1", 0};
constexpr Statement Unnamed{"", "select current_setting('TimeZone') || ' ' || current_setting('DateStyle')", 0};
constexpr Statement Prepared{"", "select count(*) from pg_prepared_statements", 0};

Query MakeQuery(const Statement& statement, platform::pg::Parameters parameters = {}) {
  return {&statement, std::move(parameters)};
}

// Each query's value in row 0, column 0, or its error.
std::vector<std::string> Outcomes(const platform::Result<AsyncConnection::Results>& results) {
  EXPECT_TRUE(results) << results.error().message();
  std::vector<std::string> texts;
  if (!results) return texts;
  for (const auto& result : *results) {
    texts.push_back(result ? std::string(result->value(0, 0)) : result.error().message());
  }
  return texts;
}

class AsyncConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto settings = SessionSettings::For(database_.dsn());
    ASSERT_TRUE(settings);
    auto connection = RunCoroutine(loop_, AsyncConnection::Connect(*settings));
    ASSERT_TRUE(connection) << connection.error().message();
    connection_ = std::move(*connection);
  }

  std::vector<std::string> run(std::vector<Query> queries) {
    return Outcomes(RunCoroutine(loop_, connection_->run(queries)));
  }

  TestDatabase database_;
  boost::asio::io_context loop_;
  std::unique_ptr<AsyncConnection> connection_;
};

TEST_F(AsyncConnectionTest, EachStatementOfAPipelineHasItsResultOrError) {
  EXPECT_EQ(run({MakeQuery(Unnamed), MakeQuery(Number, {"1"}), MakeQuery(Divide, {"2"})}),
            (std::vector<std::string>{"UTC ISO, YMD", "1", "0"}));
  EXPECT_EQ(run({MakeQuery(Number, {"1"}), MakeQuery(Divide, {"0"}), MakeQuery(Number, {"3"}), MakeQuery(Unnamed)}),
            (std::vector<std::string>{"1", "ERROR: division by zero (SQLSTATE 22012)", Skipped, Skipped}));
  // A statement that cannot be prepared fails as itself, and is prepared afresh the next time.
  const std::string syntax = "ERROR: syntax error at or near \"selec\" (SQLSTATE 42601)";
  EXPECT_EQ(run({MakeQuery(Broken), MakeQuery(Number, {"5"})}), (std::vector<std::string>{syntax, Skipped}));
  EXPECT_EQ(run({MakeQuery(Number, {"6"}), MakeQuery(Broken)}), (std::vector<std::string>{"6", syntax}));
  // A value that libpq cannot send stops the pipeline there.
  EXPECT_EQ(run({MakeQuery(Number, {"7"}), MakeQuery(Number, {std::string("8\0", 2)}), MakeQuery(Number, {"9"})}),
            (std::vector<std::string>{"7", "parameter $1 contains a zero byte", Skipped}));
  EXPECT_EQ(run({MakeQuery(Number, {std::nullopt})}), (std::vector<std::string>{""}));
  // Prepared once each, whatever failed in between; the unnamed ones are not kept.
  EXPECT_EQ(run({MakeQuery(Prepared)}), (std::vector<std::string>{"2"}));
  EXPECT_FALSE(connection_->broken());
}

TEST_F(AsyncConnectionTest, ALostConnectionFailsTheWholeRunAndStaysBroken) {
  auto pid = run({MakeQuery(Statement{"", "select pg_backend_pid()", 0})});
  ASSERT_EQ(pid.size(), 1u);
  database_.exec("select pg_terminate_backend(" + pid[0] + ")");
  auto lost = RunCoroutine(loop_, connection_->run(std::vector{MakeQuery(Number, {"1"})}));
  ASSERT_FALSE(lost);
  EXPECT_TRUE(connection_->broken());
  auto again = RunCoroutine(loop_, connection_->run(std::vector{MakeQuery(Number, {"1"})}));
  ASSERT_FALSE(again);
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
  boost::asio::io_context loop;
  boost::asio::ip::tcp::acceptor silent(loop, {boost::asio::ip::address_v4::loopback(), 0});
  auto settings = SessionSettings::For("host=127.0.0.1 port=" + std::to_string(silent.local_endpoint().port()));
  ASSERT_TRUE(settings);
  auto connection = RunCoroutine(loop, AsyncConnection::Connect(*settings, std::chrono::milliseconds(300)));
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error().message(), "connecting: no answer from the database within 300 ms");
}

}  // namespace
