/*
 * Turns moments into PostgreSQL timestamp text. The UTC path does its own calendar arithmetic on
 * whole seconds, so it needs no time zone data and also covers years before 1; the local path
 * relies on localtime_r for the date and the offset.
 */
#include "cmd/inkdrop/timestamp_text.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace inkdrop {

namespace {

struct CivilDate {
  std::int64_t year;
  int month;
  int day;
};

// The proleptic Gregorian date that lies the given number of days after 1970-01-01.
CivilDate CivilFromDays(std::int64_t days) {
  // Day 0 moves to 0000-03-01. With years starting in March, the leap day is the last day of its
  // year and shifts no month.
  const std::int64_t shifted = days + 719468;
  // One era is 400 years, or 146097 days; subtracting 146096 first makes negative days round down.
  const std::int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
  const std::int64_t dayOfEra = shifted - era * 146097;
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  const int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  // January and February close the March-based year, so they belong to the next calendar year:
  // dayOfYear 306 gives shiftedMonth 10, month 1, day 1.
  return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Rounds down for a positive divisor, where "/" rounds toward zero. Second -1 thus falls on day
// -1, at second 86399: 1969-12-31 23:59:59.
std::int64_t FloorDivide(std::int64_t value, std::int64_t by) {
  std::int64_t quotient = value / by;
  return (value % by != 0 && value < 0) ? quotient - 1 : quotient;
}

}  // namespace

std::string UtcTimestampText(std::chrono::sys_seconds time) {
  const std::int64_t seconds = time.time_since_epoch().count();
  const std::int64_t secondOfDay = seconds - FloorDivide(seconds, 86400) * 86400;
  const CivilDate date = CivilFromDays(FloorDivide(seconds, 86400));
  const bool beforeChrist = date.year <= 0;
  char buffer[80];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02d-%02d %02d:%02d:%02d+00%s",
                static_cast<long long>(beforeChrist ? 1 - date.year : date.year), date.month, date.day,
                static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
                static_cast<int>(secondOfDay % 60), beforeChrist ? " BC" : "");
  return buffer;
}

std::string LocalTimestampText(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // Rounding down keeps micros within 0 to 999999 before 1970 too.
  const auto whole = floor<seconds>(time);
  const auto micros = duration_cast<microseconds>(time - whole).count();
  const std::time_t sinceEpoch = system_clock::to_time_t(whole);
  std::tm local{};
  localtime_r(&sinceEpoch, &local);

  const long offset = std::labs(local.tm_gmtoff);
  char zone[32];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", local.tm_gmtoff < 0 ? '-' : '+', offset / 3600, offset / 60 % 60);
  std::string text(zone);
  // Offsets with odd seconds get a third part; adding 100 and dropping the first digit pads it, so
  // 5 becomes 105 and then "05".
  if (offset % 60 != 0) text += ":" + std::to_string(100 + offset % 60).substr(1);

  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%06lld", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<long long>(micros));
  return buffer + text;
}

}  // namespace inkdrop
