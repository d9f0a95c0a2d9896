/*
 * Checks the parsing of PostgreSQL's timestamp text into a count of microseconds since 2000, and
 * the conversion from there to the system clock. The first two tests let a live server write the
 * text and use its own count and sort order as the reference; the others use fixed strings. The
 * two ranges differ: the server's timestamps run past the last moment that 64-bit microseconds
 * since 1970 can express, so a value may parse and still have no system time.
 */
#include "platform/pg/timestamp.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/pg/connection.hpp"
#include "tests/support/test_database.hpp"

namespace {

using platform::pg::Connection;
using platform::pg::ParseTimestamp;
using platform::pg::Timestamp;

// Each value comes from the server in its own text form and is checked against the server's own count
// of microseconds since 2000, from the first moment a column can hold to the last.
TEST(Timestamp, AgreesWithTheServersMicrosecondCountOverTheWholeRange) {
  testing_support::TestDatabase database;
  auto connection = Connection::Open(database.dsn());
  ASSERT_TRUE(connection) << connection.error().message();
  for (const char* literal :
       {"4713-01-01 00:00:00+00 BC", "0044-03-15 12:00:00.5+00 BC", "0001-12-31 23:59:59.999999+00 BC",
        "0001-01-01 00:00:00+00", "1887-01-01 00:00:00 Europe/Amsterdam", "1900-03-01 00:00:00-09:30",
        "1969-12-31 23:59:59.000001+00", "1970-01-01 00:00:00+00", "2000-01-01 00:00:00+00",
        "2024-02-29 23:59:59.999999+00", "2024-03-10 12:00:00.5+05:30", "12345-06-07 08:09:10.0101+00",
        "294247-01-10 04:00:54.775807+00", "294248-01-01 00:00:00+00", "294276-12-31 23:59:59.999999+00"}) {
    // The same literal gives two different values: a cast to timestamp ignores the offset.
    // "2024-03-10 12:00:00.5+05:30" is 06:30:00.5 UTC as timestamptz but stays 12:00:00.5 as
    // timestamp, whose text carries no offset at all.
    for (const char* type : {"timestamptz", "timestamp"}) {
      SCOPED_TRACE(std::string(literal) + " as " + type);
      // The binary form of the value is the server's count, as a big-endian 64-bit integer.
      auto result = connection->exec(std::string("select $1::") + type + ", ('x' || encode(" + type +
                                         "_send($1::" + type + "), 'hex'))::bit(64)::bigint",
                                     {literal});
      ASSERT_TRUE(result) << result.error().message();
      auto parsed = ParseTimestamp(result->value(0, 0));
      ASSERT_TRUE(parsed) << parsed.error().message();
      // Moments before 2000 count as negative: 1970-01-01 00:00:00 is -946684800000000 and
      // 2000-01-01 is 0.
      EXPECT_EQ(std::to_string(parsed->microsecondsSince2000()), result->value(0, 1));
      EXPECT_TRUE(parsed->finite());
    }
  }
}

TEST(Timestamp, InfinitiesLieOutsideEveryMomentInTheDatabasesOrder) {
  testing_support::TestDatabase database;
  auto connection = Connection::Open(database.dsn());
  ASSERT_TRUE(connection) << connection.error().message();
  auto result = connection->exec(
      "select t from unnest('{infinity, -infinity, 4713-01-01 BC, 294276-12-31 23:59:59.999999, 2024-01-01}'"
      "::timestamptz[]) as t order by t");
  ASSERT_TRUE(result) << result.error().message();
  // Keeps the rows in the server's order, so the sortedness check below compares Timestamp's
  // ordering with the database's.
  std::vector<Timestamp> ordered;
  for (int row = 0; row < result->rows(); ++row) {
    auto parsed = ParseTimestamp(result->value(row, 0));
    ASSERT_TRUE(parsed) << result->value(row, 0) << ": " << parsed.error().message();
    ordered.push_back(*parsed);
  }
  ASSERT_EQ(ordered.size(), 5u);
  EXPECT_EQ(ordered.front(), Timestamp::NegativeInfinity());
  EXPECT_EQ(ordered.back(), Timestamp::Infinity());
  EXPECT_TRUE(std::is_sorted(ordered.begin(), ordered.end()));
  EXPECT_FALSE(ordered.front().finite());
  // An infinity has no place on the system clock, so the conversion yields nothing.
  EXPECT_FALSE(ordered.back().toSysTime());
}

// The moment of a timestamp's text on the system clock; fails the test when the text does not parse.
std::optional<std::chrono::sys_time<std::chrono::microseconds>> SysTimeOf(std::string_view text) {
  auto parsed = ParseTimestamp(text);
  // Both a parse error and an unrepresentable moment return nullopt. The recorded failure tells
  // them apart, so a test that expects no system time cannot pass on text that did not parse.
  if (!parsed) {
    ADD_FAILURE() << text << ": " << parsed.error().message();
    return std::nullopt;
  }
  return parsed->toSysTime();
}

TEST(Timestamp, OnTheSystemClockWhereMicrosecondsSince1970Fit) {
  using namespace std::chrono;
  EXPECT_EQ(SysTimeOf("2024-05-06 05:08:09.123456+00"), sys_days(2024y / May / 6) + 5h + 8min + 9s + 123456us);
  // Chrono has a year 0, which is 1 BC, so 44 BC is 1 - 44 = -43.
  EXPECT_EQ(SysTimeOf("0044-03-15 00:00:00+00 BC"), sys_days(year(-43) / March / 15));
  // This is the last microsecond a signed 64-bit count from 1970 can hold. The next line is one
  // microsecond later: it must parse, yet give no system time.
  EXPECT_EQ(SysTimeOf("294247-01-10 04:00:54.775807+00"), sys_time<microseconds>(microseconds::max()));
  EXPECT_FALSE(SysTimeOf("294247-01-10 04:00:54.775808+00"));
}

TEST(Timestamp, RejectsWhatTheServerNeverSends) {
  // Near misses of the accepted form: month 13, a date without a time, a one-digit offset, seven
  // fractional digits, year 0, which the BC/AD count does not have, trailing characters after a
  // valid value, and a year beyond the server's range.
  for (const char* text : {"2024-13-01 00:00:00+00", "2024-01-01", "2024-01-01 00:00:00+0", "",
                           "2024-01-01 00:00:00.1234567+00", "0000-01-01 00:00:00+00", "0000-01-01 00:00:00+00 BC",
                           "2024-01-01 00:00:00+00 AD", "2024-01-01 00:00:00+00 BC ", "2024-01-01 00:00:00+00 B",
                           "infinity ", "+infinity", "999999-12-31 23:59:59+00"}) {
    EXPECT_FALSE(ParseTimestamp(text)) << text;
  }
}

}  // namespace
