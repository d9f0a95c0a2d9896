/*
 * Turns a date typed by the user into a UTC midnight by splitting it at its dashes, converting the
 * three parts to integers and counting days from 1970-01-01. Each step returns its own error, and
 * the first one ends the work. The month is checked before the day arithmetic, which relies on it,
 * while a day past the month's end simply carries over.
 */
#include "cmd/inkdrop/parse_time.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/text/ascii.hpp"
#include "platform/text/decimal.hpp"
#include "platform/text/quote.hpp"

namespace inkdrop {

namespace {

using platform::Fail;
using platform::Result;

// Keeps empty parts, so n dashes give n + 1 parts. "-5-1-2" therefore has four and is refused for
// its format, which means a negative year never reaches the conversion.
std::vector<std::string_view> SplitAtDashes(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t dash = text.find('-'); dash != std::string_view::npos; dash = text.find('-')) {
    parts.push_back(text.substr(0, dash));
    text.remove_prefix(dash + 1);
  }
  parts.push_back(text);
  return parts;
}

// A signed 64-bit decimal integer: an optional "+" and at least one digit, nothing else.
Result<std::int64_t> ParseInt(std::string_view part) {
  auto error = [part](const char* reason) {
    return Fail("parseInt: parsing " + platform::text::QuoteText(part) + ": " + reason);
  };
  // Only one plus is dropped, so "++5" fails the digit check. As that check has passed by the time
  // of the conversion, a missing value can only mean overflow.
  std::string_view digits = part.starts_with('+') ? part.substr(1) : part;
  if (digits.empty() || !std::ranges::all_of(digits, platform::text::IsDigit)) return error("invalid syntax");
  const std::optional<std::int64_t> value = platform::text::ParseDecimal<std::int64_t>(digits);
  if (!value) return error("value out of range");
  return *value;
}

// Beyond this many years from year 0 the seconds count overflows anyway; below it the day count of the
// month's first day is computed without overflow.
constexpr std::int64_t YearLimit = 1'000'000'000'000;

// Days from 1970-01-01 to the first of the month (month 1..12, |year| <= YearLimit).
std::int64_t DaysToFirstOfMonth(std::int64_t year, std::int64_t month) {
  // Years are counted from March, which puts the leap day last: January 1970 becomes month 10 of
  // 1969.
  year -= month <= 2 ? 1 : 0;
  // Rounds down for negative years too: year -1 falls in era -1 as its year 399.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  // From March on, five months take 153 days; the formula gives 0 for March, 31 for April and 306
  // for January.
  const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 400 years have 146097 days. For January 1970, 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + dayOfEra - 719468;
}

// The year is checked first because the day count is computed without overflow checks. No lower
// limit is needed, as parsed parts are never negative.
Result<std::chrono::sys_seconds> MidnightUtc(std::int64_t year, std::int64_t month, std::int64_t day) {
  auto outOfRange = Fail("parseTime: date out of range");
  if (year > YearLimit) return outOfRange;
  std::int64_t days = 0;
  std::int64_t seconds = 0;
  // For 2024-02-30, 19754 + 29 = 19783 days, which is 1 March.
  if (__builtin_add_overflow(DaysToFirstOfMonth(year, month), day - 1, &days)) return outOfRange;
  if (__builtin_mul_overflow(days, std::int64_t{86400}, &seconds)) return outOfRange;
  return std::chrono::sys_seconds(std::chrono::seconds(seconds));
}

}  // namespace

Result<std::chrono::sys_seconds> parseTime(std::string_view text) {
  std::vector<std::string_view> parts = SplitAtDashes(text);
  if (parts.size() != 3) return Fail("parseTime: was time string given in YYYY-MM-DD format?");
  auto year = ParseInt(parts[0]);
  if (!year) return Fail(year.error());
  auto month = ParseInt(parts[1]);
  if (!month) return Fail(month.error());
  if (*month < 1 || *month > 12) return Fail("parseTime: given month does not exist");
  auto day = ParseInt(parts[2]);
  if (!day) return Fail(day.error());
  return MidnightUtc(*year, *month, *day);
}

}  // namespace inkdrop
