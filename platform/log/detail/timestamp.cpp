/*
 * Turns an instant into ISO 8601 text by looking up the zone's offset for that very instant,
 * shifting the time by it, splitting the result into date and clock and appending the offset as a
 * suffix.
 */
#include "platform/log/detail/timestamp.hpp"

#include <cstdio>
#include <ctime>

namespace platform::log::detail {

namespace {

std::string FormatUtcOffset(std::chrono::seconds utcOffset) {
  if (utcOffset == std::chrono::seconds::zero()) return "Z";
  const char sign = utcOffset < std::chrono::seconds::zero() ? '-' : '+';
  // The sign is already taken, so only the magnitude is split: -12600 s gives 210 minutes and
  // "-0330".
  const auto minutes = static_cast<int>(std::chrono::floor<std::chrono::minutes>(std::chrono::abs(utcOffset)).count());
  char text[32];
  std::snprintf(text, sizeof text, "%c%02d%02d", sign, minutes / 60, minutes % 60);
  return text;
}

std::chrono::seconds LocalUtcOffset(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
  std::tm local{};
  // When the conversion fails the offset is zero, so the timestamp comes out in UTC with "Z".
  if (localtime_r(&seconds, &local) == nullptr) return std::chrono::seconds::zero();
  return std::chrono::seconds(local.tm_gmtoff);
}

}  // namespace

std::string FormatTimestamp(std::chrono::system_clock::time_point time, std::chrono::seconds utcOffset) {
  using namespace std::chrono;
  const auto local = floor<milliseconds>(time) + utcOffset;
  // Floor, unlike a cast, rounds down before 1970 too, which keeps local - day non-negative: -1 ms
  // at offset zero falls on day -1 and prints 1969-12-31T23:59:59.999.
  const auto day = floor<days>(local);
  const year_month_day date{day};
  const hh_mm_ss clock{local - day};
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%03lld", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<long long>(clock.hours().count()), static_cast<long long>(clock.minutes().count()),
                static_cast<long long>(clock.seconds().count()), static_cast<long long>(clock.subseconds().count()));
  return text + FormatUtcOffset(utcOffset);
}

std::string LocalTimestamp(std::chrono::system_clock::time_point time) {
  return FormatTimestamp(time, LocalUtcOffset(time));
}

}  // namespace platform::log::detail
