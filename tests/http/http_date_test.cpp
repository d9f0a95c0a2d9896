#include "platform/http/http_date.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using platform::http::CurrentHttpDate;
using platform::http::FormatHttpDate;
using platform::http::ParseHttpDate;

TEST(HttpDate, ReadsAllThreeFormsAndRefusesOthers) {
  const auto expected = std::chrono::system_clock::from_time_t(784111777);
  EXPECT_EQ(FormatHttpDate(expected + std::chrono::milliseconds(900)), "Sun, 06 Nov 1994 08:49:37 GMT");
  for (const char* text :
       {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994"}) {
    EXPECT_EQ(ParseHttpDate(text), expected) << text;
  }
  for (const char* text : {"", "Sun, 06 Nov 1994 08:49:37", "Sun, 06 Foo 1994 08:49:37 GMT",
                           "Sun, 06 Nov 1994 25:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 GMT junk"}) {
    EXPECT_FALSE(ParseHttpDate(text)) << text;
  }
  // Dates beyond what the clock can count stand for its first and last time.
  using TimePoint = std::chrono::system_clock::time_point;
  EXPECT_EQ(ParseHttpDate("Fri, 31 Dec 9999 23:59:59 GMT"), TimePoint::max());
  EXPECT_EQ(ParseHttpDate("Mon, 01 Jan 1000 00:00:00 GMT"), TimePoint::min());
}

// The "Date" of every answer comes from a per-thread copy; it must follow the clock, not stay at the
// second it was first made.
TEST(HttpDate, CurrentDateIsTheSecondItIsAskedIn) {
  using namespace std::chrono;
  for (int i = 0; i < 2; ++i) {
    auto before = floor<seconds>(system_clock::now());
    auto current = ParseHttpDate(CurrentHttpDate());
    auto after = system_clock::now();
    ASSERT_TRUE(current) << CurrentHttpDate();
    EXPECT_GE(*current, before);
    EXPECT_LE(*current, after);
    if (i == 0) std::this_thread::sleep_for(milliseconds(1100));
  }
}

}  // namespace
