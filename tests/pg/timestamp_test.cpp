#include "platform/pg/timestamp.hpp"

#include <gtest/gtest.h>

#include "platform/pg/connection.hpp"
#include "tests/support/test_database.hpp"

namespace {

using platform::pg::Connection;
using platform::pg::ParseTimestamp;

// Each value comes from the server in its own text form and is checked against the server's own count
// of microseconds since 1970.
TEST(Timestamp, AgreesWithTheServersEpochCount) {
  testing_support::TestDatabase database;
  auto connection = Connection::Open(database.dsn());
  ASSERT_TRUE(connection) << connection.error().message();
  for (const char* literal : {
           "1970-01-01 00:00:00+00", "2024-02-29 23:59:59.999999+00", "2024-03-10 12:00:00.5+05:30",
           "1969-12-31 23:59:59.000001+00", "1900-03-01 00:00:00-09:30", "0001-01-01 00:00:00+00",
           "12345-06-07 08:09:10.0101+00", "2000-01-01 00:00:00+00", "1887-01-01 00:00:00 Europe/Amsterdam"}) {
    for (const char* type : {"timestamptz", "timestamp"}) {
      SCOPED_TRACE(std::string(literal) + " as " + type);
      auto result = connection->exec(std::string("select $1::") + type + ", (extract(epoch from $1::" + type +
                                         ") * 1000000)::bigint",
                                     {literal});
      ASSERT_TRUE(result) << result.error().message();
      auto parsed = ParseTimestamp(result->value(0, 0));
      ASSERT_TRUE(parsed) << parsed.error().message();
      EXPECT_EQ(std::to_string(parsed->time_since_epoch().count()), result->value(0, 1));
    }
  }
}

TEST(Timestamp, RejectsWhatMicrosecondsSince1970CannotHold) {
  for (const char* text : {"infinity", "-infinity", "0044-03-15 00:00:00+00 BC", "294276-12-31 23:59:59+00",
                           "2024-13-01 00:00:00+00", "2024-01-01", "2024-01-01 00:00:00+0", "",
                           "2024-01-01 00:00:00.1234567+00"}) {
    EXPECT_FALSE(ParseTimestamp(text)) << text;
  }
}

}  // namespace
