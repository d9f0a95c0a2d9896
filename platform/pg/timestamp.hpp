#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "platform/errors/error.hpp"

namespace platform::pg {

// A value of a timestamp or timestamptz column, exactly as the database keeps it: a moment from 4713 BC
// to 294276 AD to the microsecond, or -infinity or infinity. Like the database, it counts microseconds
// since 2000-01-01 00:00:00 UTC and puts the two infinities at the ends of the 64-bit range, so every
// value the column holds has a form here and values order as the database orders them.
class Timestamp {
 public:
  static constexpr Timestamp NegativeInfinity() { return Timestamp(std::numeric_limits<std::int64_t>::min()); }
  static constexpr Timestamp Infinity() { return Timestamp(std::numeric_limits<std::int64_t>::max()); }

  // 2000-01-01 00:00:00 UTC.
  constexpr Timestamp() = default;
  constexpr explicit Timestamp(std::int64_t microsecondsSince2000) : since2000_(microsecondsSince2000) {}

  constexpr std::int64_t microsecondsSince2000() const noexcept { return since2000_; }
  constexpr bool finite() const noexcept { return *this != Infinity() && *this != NegativeInfinity(); }

  // The moment on the system clock; nothing for the infinities and for moments after 10 January 294247,
  // where microseconds since 1970 no longer fit in 64 bits.
  std::optional<std::chrono::sys_time<std::chrono::microseconds>> toSysTime() const noexcept;

  friend constexpr auto operator<=>(Timestamp, Timestamp) = default;

 private:
  std::int64_t since2000_ = 0;
};

// Reads a timestamp or timestamptz value in the server's ISO text form, the form that a Connection's
// sessions use: "2024-01-02 03:04:05.123456+00", "0044-03-15 00:00:00+00 BC", "294276-12-31
// 23:59:59.999999+00", "infinity", "-infinity". A value without an offset counts as UTC.
Result<Timestamp> ParseTimestamp(std::string_view text);

}  // namespace platform::pg
