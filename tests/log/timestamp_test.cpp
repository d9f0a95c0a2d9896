/*
 * Checks how an instant is turned into timestamp text, in two layers. FormatTimestamp is given the
 * offset from UTC, so its table needs no time zone setting. LocalTimestamp finds the offset
 * through the process-wide TZ variable, which ScopedTimeZone changes for one block at a time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/log/detail/timestamp.hpp"

namespace {

using namespace std::chrono;
using platform::log::detail::FormatTimestamp;
using platform::log::detail::LocalTimestamp;

// 2024-03-09 21:05:07 UTC
constexpr sys_seconds Instant = sys_days{2024y / March / 9} + 21h + 5min + 7s;

// 999900us gives .999, since milliseconds are cut and not rounded. An offset of -34,200 seconds
// must read -0930: rounding its -9.5 hours downward would give -10.
TEST(FormatTimestamp, WritesLocalTimeWithTruncatedMillisecondsAndZone) {
  struct Case {
    system_clock::time_point time;
    seconds offset;
    const char* expected;
  } cases[] = {
      {Instant, 0s, "2024-03-09T21:05:07.000Z"},
      {Instant + 40ms, 0s, "2024-03-09T21:05:07.040Z"},
      {Instant + 999900us, 0s, "2024-03-09T21:05:07.999Z"},
      {Instant + 1ms - 1us, 0s, "2024-03-09T21:05:07.000Z"},
      {Instant + 123ms, 2h, "2024-03-09T23:05:07.123+0200"},
      {Instant, 5h + 30min, "2024-03-10T02:35:07.000+0530"},  // crosses midnight
      {Instant, -(9h + 30min), "2024-03-09T11:35:07.000-0930"},
      {Instant, -7h, "2024-03-09T14:05:07.000-0700"},
      {Instant, 14h, "2024-03-10T11:05:07.000+1400"},
      {sys_days{2023y / December / 31} + 23h + 59min + 59s + 999ms, 1h, "2024-01-01T00:59:59.999+0100"},
      {sys_days{2024y / March / 1}, -1h, "2024-02-29T23:00:00.000-0100"},  // leap day
      {sys_days{1970y / January / 1}, 0s, "1970-01-01T00:00:00.000Z"},
      {sys_days{1969y / December / 31} + 23h + 59min + 59s + 999ms, 0s, "1969-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatTimestamp(c.time, c.offset), c.expected);
  }
}

// Sets TZ for the life of the object and restores it after.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    // Copied at once, because setenv may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (saved_)
      ::setenv("TZ", saved_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  // Empty when TZ was not set, in which case the destructor removes the variable.
  std::optional<std::string> saved_;
};

TEST(LocalTimestamp, UsesTheProcessTimeZone) {
  {
    ScopedTimeZone utc("UTC0");
    EXPECT_EQ(LocalTimestamp(Instant + 40ms), "2024-03-09T21:05:07.040Z");
  }
  {
    // In such zone strings a positive number lies west of Greenwich, so -5:30 means ahead of UTC.
    ScopedTimeZone india("IST-5:30");
    EXPECT_EQ(LocalTimestamp(Instant), "2024-03-10T02:35:07.000+0530");
  }
  {
    // Central European time with its summer rule: the offset is the one in force at that instant.
    ScopedTimeZone europe("CET-1CEST,M3.5.0,M10.5.0/3");
    // Summer time starts on the last Sunday of March, so 9 March is still at +0100 and July at
    // +0200.
    EXPECT_EQ(LocalTimestamp(Instant), "2024-03-09T22:05:07.000+0100");
    EXPECT_EQ(LocalTimestamp(sys_days{2024y / July / 1}), "2024-07-01T02:00:00.000+0200");
  }
  {
    ScopedTimeZone america("EST5");
    EXPECT_EQ(LocalTimestamp(Instant), "2024-03-09T16:05:07.000-0500");
  }
}

}  // namespace
