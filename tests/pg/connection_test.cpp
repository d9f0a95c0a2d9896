/*
 * Exercises the blocking connection against a live server: how failures to open, statement errors
 * and lost sessions surface as error results, and how parameters and values pass through as text.
 * Tests that need a server create their own database, connect through one helper and then issue
 * statements in order on that single session. The database is declared before the connection, so
 * the connection is destroyed first when a test ends.
 */
#include "platform/pg/connection.hpp"

#include <gtest/gtest.h>

#include "tests/support/required.hpp"
#include "tests/support/test_database.hpp"

namespace {

using platform::pg::Connection;
using testing_support::TestDatabase;

Connection Open(const TestDatabase& database) {
  return testing_support::Required(Connection::Open(database.dsn()), "the connection");
}

TEST(Connection, OpenFailureCarriesLibpqMessageWithoutTrailingNewline) {
  auto refused = Connection::Open("host=127.0.0.1 port=1 connect_timeout=5");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("127.0.0.1"), std::string::npos) << refused.error().message();
  EXPECT_NE(refused.error().message().back(), '\n');

  // Fails while the connection string is parsed, since "host" has no "=". Comparing the whole
  // message also rules out a trailing newline.
  auto malformed = Connection::Open("host");
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().message(), "missing \"=\" after \"host\" in connection info string");
}

TEST(Connection, ParametersTravelAsTextAndNullStaysNull) {
  TestDatabase database;
  auto connection = Open(database);
  // The server turning "41" into 42 shows that the text is parsed as the type the cast names. The
  // last two parameters differ only in being absent or empty, which must come back as null and as
  // a non-null "".
  auto result = connection.exec("select $1::text, $2::bigint + 1, $3::text, $4::text",
                                {"it's; drop table posts", "41", std::nullopt, ""});
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_EQ(result->rows(), 1);
  ASSERT_EQ(result->columns(), 4);
  EXPECT_EQ(result->value(0, 0), "it's; drop table posts");
  EXPECT_EQ(result->value(0, 1), "42");
  EXPECT_TRUE(result->isNull(0, 2));
  EXPECT_FALSE(result->isNull(0, 3));
  EXPECT_EQ(result->value(0, 3), "");

  auto none = connection.exec("select 1 where false");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->rows(), 0);
}

TEST(Connection, ServerErrorsReadSeverityMessageAndState) {
  TestDatabase database;
  auto connection = Open(database);
  auto missing = connection.exec("select * from nothing_here");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "ERROR: relation \"nothing_here\" does not exist (SQLSTATE 42P01)");

  auto badUuid = connection.exec("select $1::uuid", {"nope"});
  ASSERT_FALSE(badUuid);
  EXPECT_EQ(badUuid.error().message(), "ERROR: invalid input syntax for type uuid: \"nope\" (SQLSTATE 22P02)");

  // One statement per call: a second one cannot ride along.
  auto two = connection.exec("select 1; select 2");
  ASSERT_FALSE(two);
  EXPECT_NE(two.error().message().find("(SQLSTATE 42601)"), std::string::npos) << two.error().message();

  // Runs on the same session after three failed statements, so an error must leave no state behind
  // that blocks the next call.
  auto after = connection.exec("select 1");
  ASSERT_TRUE(after) << "the connection must stay usable after an error";
}

TEST(Connection, ZeroByteInParameterIsRefusedNotCut) {
  TestDatabase database;
  auto connection = Open(database);
  // The explicit length 7 keeps the zero byte at index 3 and the "def" after it; built from the
  // literal alone, the string would end at "abc".
  auto result = connection.exec("select $1::text", {std::string("abc\0def", 7)});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "parameter $1 contains a zero byte");
}

TEST(Connection, SessionUsesUtcAndIsoWhateverTheServerSettings) {
  TestDatabase database;
  // Database-level settings reach only sessions started afterwards, so both must be in place
  // before the connection opens. Under them the value below would read 08:34:05.5 local time, day
  // first.
  database.exec("alter database " + database.name() + " set timezone = 'Asia/Kolkata'");
  database.exec("alter database " + database.name() + " set datestyle = 'SQL, DMY'");
  auto connection = Open(database);
  auto result = connection.exec("select '2024-01-02 03:04:05.5+00'::timestamptz");
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->value(0, 0), "2024-01-02 03:04:05.5+00");

  // The altered database defaults still apply to a new session here.
  ASSERT_TRUE(connection.reset());
  auto again = connection.exec("select '2024-01-02 03:04:05+00'::timestamptz");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->value(0, 0), "2024-01-02 03:04:05+00") << "a reset connection is set up again";
}

TEST(Connection, CloseIsIdempotentAndLaterStatementsFail) {
  TestDatabase database;
  auto connection = Open(database);
  connection.close();
  connection.close();
  auto result = connection.exec("select 1");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "connection is closed");
}

TEST(Connection, LostServerGivesLibpqErrorAndMarksBroken) {
  TestDatabase database;
  auto connection = Open(database);
  // Checked before the drop, so that the flag seen at the end must come from the loss.
  EXPECT_FALSE(connection.broken());
  database.drop();
  auto result = connection.exec("select 1");
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().message().empty());
  EXPECT_TRUE(connection.broken());
}

}  // namespace
