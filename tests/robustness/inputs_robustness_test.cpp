// Random dates for inkdrop's date reader, against the standard library's calendar. (Random
// configuration files and command lines, which can only be checked for an answer of some kind, are the
// config and flags fuzzers' work.)
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "cmd/inkdrop/parse_time.hpp"
#include "tests/robustness/mutator.hpp"

namespace {

using robustness::Mutator;

// A number as a date's part may be written: with or without a plus sign and leading zeros.
std::string Written(Mutator& mutator, long long number) {
  return std::string(mutator.chance(20) ? "+" : "") + std::string(mutator.below(3), '0') + std::to_string(number);
}

// Years 0 to 32767 (the calendar's own range; the reader takes no minus sign), and days from 0 (the
// previous month's last) to well past the month's end, which carry into the months that follow.
TEST(ParseTimeRobustness, RandomDatesReadAsTheStandardCalendarCountsThem) {
  using namespace std::chrono;
  Mutator mutator(2024);
  for (int round = 0; round < 5000; ++round) {
    const auto y = static_cast<int>(mutator.below(32768));
    const auto m = static_cast<unsigned>(1 + mutator.below(12));
    const auto d = static_cast<long long>(mutator.below(800));
    const std::string text = Written(mutator, y) + "-" + Written(mutator, m) + "-" + Written(mutator, d);
    const sys_days expected = sys_days(year(y) / month(m) / 1) + days(d - 1);
    auto parsed = inkdrop::parseTime(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error().message();
    EXPECT_EQ(*parsed, sys_seconds(expected)) << text;
  }
}

}  // namespace
