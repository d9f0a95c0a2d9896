/*
 * Turns the server's ISO text for a date-time into a count of microseconds since 2000, and such a
 * count into system-clock time. ParseTimestamp settles the two infinity words first, then passes a
 * Fields through three steps: ReadFields fills it from left to right through one Cursor, InRange
 * checks the numbers, and MicrosSince2000 does the calendar arithmetic. The range check has to
 * come before the arithmetic, which relies on months from 1 to 12. A failed step ends the parse
 * with an error that quotes the text.
 */
#include "platform/pg/timestamp.hpp"

#include <cstdint>
#include <string>

namespace platform::pg {

namespace {

// Consumes text from the front of a string_view as it is recognised.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : rest_(text) {}

  bool done() const { return rest_.empty(); }

  // A mismatch consumes nothing, so a caller can go on to try another character or treat the part
  // as absent.
  bool take(char expected) {
    if (rest_.empty() || rest_.front() != expected) return false;
    rest_.remove_prefix(1);
    return true;
  }

  // Between minDigits and maxDigits decimal digits; false when fewer are there.
  bool number(int minDigits, int maxDigits, std::int64_t& value, int* count = nullptr) {
    // Digits beyond maxDigits stay in the text and make the caller's next step fail. Digits read
    // before a failure are not put back.
    int digits = 0;
    value = 0;
    while (digits < maxDigits && !rest_.empty() && rest_.front() >= '0' && rest_.front() <= '9') {
      value = value * 10 + (rest_.front() - '0');
      rest_.remove_prefix(1);
      ++digits;
    }
    if (count != nullptr) *count = digits;
    return digits >= minDigits;
  }

 private:
  std::string_view rest_;
};

struct Fields {
  std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, micros = 0;
  std::int64_t offsetSeconds = 0;
  bool beforeChrist = false;
};

// Microseconds from 1970-01-01 to 2000-01-01, the database's epoch.
constexpr std::int64_t UnixMicrosAt2000 = 946'684'800'000'000;

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
  // January and February count as the end of the year before, which puts the leap day last in the
  // counted year.
  year -= month <= 2 ? 1 : 0;
  // Division truncates towards zero, so negative years are shifted to round down: year -1 gives
  // era -1 and yearOfEra 399.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  // With March as month 0, the formula gives the days before each month: March 0, April 31, May
  // 61.
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 400 years have 146097 days. For 2000-01-01, era 4 and dayOfEra 146037 give 10957 days, which
  // is UnixMicrosAt2000 in days.
  return era * 146097 + dayOfEra - 719468;
}

bool ReadFraction(Cursor& in, std::int64_t& micros) {
  if (!in.take('.')) return true;
  int digits = 0;
  if (!in.number(1, 6, micros, &digits)) return false;
  // Scales a short fraction to microseconds: ".5" reads as 5 with one digit and becomes 500000.
  for (; digits < 6; ++digits) micros *= 10;
  return true;
}

bool ReadOffset(Cursor& in, std::int64_t& offsetSeconds) {
  int sign = 0;
  if (in.take('+'))
    sign = 1;
  else if (in.take('-'))
    sign = -1;
  else
    return true;
  std::int64_t hours = 0, minutes = 0, seconds = 0;
  if (!in.number(2, 2, hours)) return false;
  if (in.take(':') && !in.number(2, 2, minutes)) return false;
  if (in.take(':') && !in.number(2, 2, seconds)) return false;
  // The sign covers the whole sum: "-03:30" is -12600 seconds, not minus three hours plus thirty
  // minutes.
  offsetSeconds = sign * (hours * 3600 + minutes * 60 + seconds);
  return true;
}

bool ReadEra(Cursor& in, bool& beforeChrist) {
  beforeChrist = in.take(' ');
  return !beforeChrist || (in.take('B') && in.take('C'));
}

bool ReadFields(std::string_view text, Fields& f) {
  Cursor in(text);
  // The && chain is the grammar in order; done() at its end rejects text left over.
  return in.number(4, 6, f.year) && in.take('-') && in.number(2, 2, f.month) && in.take('-') &&
         in.number(2, 2, f.day) && in.take(' ') && in.number(2, 2, f.hour) && in.take(':') &&
         in.number(2, 2, f.minute) && in.take(':') && in.number(2, 2, f.second) && ReadFraction(in, f.micros) &&
         ReadOffset(in, f.offsetSeconds) && ReadEra(in, f.beforeChrist) && in.done();
}

bool InRange(const Fields& f) {
  return f.year >= 1 && f.month >= 1 && f.month <= 12 && f.day >= 1 && f.day <= 31 && f.hour <= 24 && f.minute <= 59 &&
         f.second <= 60;
}

// Microseconds since 2000-01-01 00:00:00 UTC; false when they do not fit beside the two infinities.
bool MicrosSince2000(const Fields& f, std::int64_t& micros) {
  const std::int64_t year = f.beforeChrist ? 1 - f.year : f.year;  // 1 BC is year 0
  const std::int64_t days = DaysFromCivil(year, f.month, f.day) - DaysFromCivil(2000, 1, 1);
  // Local time less its offset is UTC: 03:00 at +02 is 01:00. Hour 24 or second 60 simply carries
  // over in the sum.
  const std::int64_t seconds = days * 86400 + f.hour * 3600 + f.minute * 60 + f.second - f.offsetSeconds;
  // A count equal to either end of the 64-bit range is refused, since it would read as an
  // infinity.
  return !__builtin_mul_overflow(seconds, std::int64_t{1'000'000}, &micros) &&
         !__builtin_add_overflow(micros, f.micros, &micros) && Timestamp(micros).finite();
}

}  // namespace

std::optional<std::chrono::sys_time<std::chrono::microseconds>> Timestamp::toSysTime() const noexcept {
  std::int64_t sinceUnixEpoch = 0;
  // The finite() test is needed for -infinity: adding the positive shift to it would not overflow
  // and would give an ordinary moment.
  if (!finite() || __builtin_add_overflow(since2000_, UnixMicrosAt2000, &sinceUnixEpoch)) return std::nullopt;
  return std::chrono::sys_time<std::chrono::microseconds>(std::chrono::microseconds(sinceUnixEpoch));
}

Result<Timestamp> ParseTimestamp(std::string_view text) {
  if (text == "infinity") return Timestamp::Infinity();
  if (text == "-infinity") return Timestamp::NegativeInfinity();
  Fields f;
  if (!ReadFields(text, f) || !InRange(f)) return Fail("unsupported timestamp \"" + std::string(text) + "\"");
  std::int64_t micros = 0;
  if (!MicrosSince2000(f, micros)) return Fail("timestamp \"" + std::string(text) + "\" is out of range");
  return Timestamp(micros);
}

}  // namespace platform::pg
