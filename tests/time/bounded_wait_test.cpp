#include "platform/time/bounded_wait.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using namespace std::chrono_literals;
using platform::time::BoundedWait;
using platform::time::LongestWait;

// The ends of each unit are where a conversion to nanoseconds or a sum with a clock's time overflows.
TEST(BoundedWait, KeepsEveryWaitBetweenZeroAndACentury) {
  constexpr auto Most = std::numeric_limits<std::int64_t>::max();
  constexpr auto Least = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(BoundedWait(0s), 0ns);
  EXPECT_EQ(BoundedWait(-1ns), 0ns);
  EXPECT_EQ(BoundedWait(std::chrono::seconds(Least)), 0ns);
  EXPECT_EQ(BoundedWait(1500ms), 1'500'000'000ns);
  EXPECT_EQ(BoundedWait(15s), 15s);
  EXPECT_EQ(BoundedWait(LongestWait - 1ns), LongestWait - 1ns);
  EXPECT_EQ(BoundedWait(LongestWait), LongestWait);
  EXPECT_EQ(BoundedWait(std::chrono::seconds(Most)), LongestWait);
  EXPECT_EQ(BoundedWait(std::chrono::nanoseconds(Most)), LongestWait);
  EXPECT_EQ(BoundedWait(std::chrono::hours(Most)), LongestWait);
  EXPECT_EQ(BoundedWait(std::chrono::duration<std::uint64_t>(std::numeric_limits<std::uint64_t>::max())), LongestWait);
  // The bound leaves room for the steady clock's time.
  EXPECT_GT(std::chrono::steady_clock::now() + BoundedWait(std::chrono::nanoseconds(Most)),
            std::chrono::steady_clock::now());
}

}  // namespace
