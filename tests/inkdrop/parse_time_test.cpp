#include "cmd/inkdrop/parse_time.hpp"

#include <gtest/gtest.h>

#include "cmd/inkdrop/timestamp_text.hpp"

namespace {

using inkdrop::parseTime;
using inkdrop::UtcTimestampText;

// Each date as the database receives it: midnight UTC of the normalised day.
TEST(parseTime, NormalisesDatesToMidnightUtc) {
  struct Case {
    const char* text;
    const char* timestamp;
  } cases[] = {
      {"2024-03-05", "2024-03-05 00:00:00+00"},   {"2024-3-5", "2024-03-05 00:00:00+00"},
      {"24-01-01", "0024-01-01 00:00:00+00"},     {"2024-02-29", "2024-02-29 00:00:00+00"},
      {"2024-02-30", "2024-03-01 00:00:00+00"},   {"2023-02-31", "2023-03-03 00:00:00+00"},
      {"2024-02-31", "2024-03-02 00:00:00+00"},   {"2024-01-00", "2023-12-31 00:00:00+00"},
      {"2024-03-0", "2024-02-29 00:00:00+00"},    {"2024-12-32", "2025-01-01 00:00:00+00"},
      {"+2024-+1-+1", "2024-01-01 00:00:00+00"},  {"2024-01-0000000000000000000000001", "2024-01-01 00:00:00+00"},
      {"1900-02-29", "1900-03-01 00:00:00+00"},   {"2000-02-29", "2000-02-29 00:00:00+00"},
      {"2023-01-366", "2024-01-01 00:00:00+00"},  {"1969-12-31", "1969-12-31 00:00:00+00"},
      {"1-01-01", "0001-01-01 00:00:00+00"},      {"1-01-00", "0001-12-31 00:00:00+00 BC"},
      {"0-03-01", "0001-03-01 00:00:00+00 BC"},   {"0-01-00", "0002-12-31 00:00:00+00 BC"},
      {"99999-12-31", "99999-12-31 00:00:00+00"},
  };
  for (const auto& c : cases) {
    auto parsed = parseTime(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message();
    EXPECT_EQ(UtcTimestampText(*parsed), c.timestamp) << c.text;
  }
  using namespace std::chrono;
  EXPECT_EQ(parseTime("2024-02-30"), sys_seconds(sys_days(2024y / March / 1)));
}

TEST(parseTime, ReportsTheFirstFailingTest) {
  const std::string format = "parseTime: was time string given in YYYY-MM-DD format?";
  const std::string month = "parseTime: given month does not exist";
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"2024/01/01", format},
      {"2024-01", format},
      {"-2024-01-01", format},
      {"2024--01-01", format},
      {"", format},
      {"2024-01-01-", format},
      {"2024-13-01", month},
      {"2024-00-10", month},
      {"2024-13-xx", month},
      {"2024-99999999999999999999-1", "parseInt: parsing \"99999999999999999999\": value out of range"},
      {"2024-01-01T10:00", "parseInt: parsing \"01T10:00\": invalid syntax"},
      {"2024-01-", "parseInt: parsing \"\": invalid syntax"},
      {"2024-01-01 ", "parseInt: parsing \"01 \": invalid syntax"},
      {"2024-xx-40", "parseInt: parsing \"xx\": invalid syntax"},
      {"x-13-xx", "parseInt: parsing \"x\": invalid syntax"},
      {"+-01-01", "parseInt: parsing \"+\": invalid syntax"},
      {"++1-01-01", "parseInt: parsing \"++1\": invalid syntax"},
      {" 2024-01-01", "parseInt: parsing \" 2024\": invalid syntax"},
      {"2024-01-\t1", "parseInt: parsing \"\\t1\": invalid syntax"},
      {"9223372036854775807-01-01", "parseTime: date out of range"},
      {"2024-01-9223372036854775807", "parseTime: date out of range"},
      {"2024-01-9223372036854775808", "parseInt: parsing \"9223372036854775808\": value out of range"},
      {"300000000000-01-01", "parseTime: date out of range"},
  };
  for (const auto& c : cases) {
    auto parsed = parseTime(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().message(), c.error) << c.text;
  }
}

TEST(parseTime, ReachesTheLastYearWhoseSecondsFitIn64Bits) {
  auto parsed = parseTime("292277026596-12-04");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(UtcTimestampText(*parsed), "292277026596-12-04 00:00:00+00");
  EXPECT_FALSE(parseTime("292277026596-12-05"));
}

}  // namespace
