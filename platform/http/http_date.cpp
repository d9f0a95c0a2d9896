/*
 * Converts between clock times and HTTP date text. Parsing goes in stages: the text is tried
 * against three patterns in turn, the numbers and the month name are checked, and the result
 * becomes UTC seconds held within the clock's range. Formatting takes its names from fixed English
 * tables, so the locale has no say, and a cache on each thread saves formatting the same second
 * twice.
 */
#include "platform/http/http_date.hpp"

#include <array>
#include <cstdio>
#include <ctime>

namespace platform::http {

namespace {

constexpr std::array<const char*, 7> DayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> MonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Case matters: "Nov" gives 10, "nov" gives -1, which ParseHttpDate refuses.
int MonthIndex(std::string_view name) {
  for (std::size_t i = 0; i < MonthNames.size(); ++i) {
    if (name == MonthNames[i]) return static_cast<int>(i);
  }
  return -1;
}

struct Fields {
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  char month[4] = {};
  int consumed = 0;
};

// Each form read with its own scanf pattern; %n tells how much matched, so trailing junk is refused.
std::optional<Fields> ScanDate(const std::string& text) {
  Fields f;
  const char* s = text.c_str();
  // %n is not counted by scanf, so a text that breaks off before "GMT" still reports six values;
  // only consumed, left at 0, gives it away.
  const auto whole = [&](int matched, int wanted) {
    return matched == wanted && f.consumed == static_cast<int>(text.size());
  };
  if (whole(std::sscanf(s, "%*3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d GMT%n", &f.day, f.month, &f.year, &f.hour,
                        &f.minute, &f.second, &f.consumed),
            6)) {
    return f;
  }
  if (whole(std::sscanf(s, "%*[A-Za-z], %2d-%3[A-Za-z]-%2d %2d:%2d:%2d GMT%n", &f.day, f.month, &f.year, &f.hour,
                        &f.minute, &f.second, &f.consumed),
            6)) {
    // 94 becomes 1994 and 68 becomes 2068, while 69 becomes 1969.
    f.year += f.year < 69 ? 2000 : 1900;
    return f;
  }
  if (whole(std::sscanf(s, "%*3[A-Za-z] %3[A-Za-z] %2d %2d:%2d:%2d %4d%n", f.month, &f.day, &f.hour, &f.minute,
                        &f.second, &f.year, &f.consumed),
            6)) {
    return f;
  }
  return std::nullopt;
}

// Second 60 lets a leap second through; timegm carries it into the next minute.
bool InRange(const Fields& f) {
  return f.day >= 1 && f.day <= 31 && f.hour <= 23 && f.minute <= 59 && f.second <= 60 && f.hour >= 0 &&
         f.minute >= 0 && f.second >= 0;
}

}  // namespace

std::string FormatHttpDate(std::chrono::system_clock::time_point time) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                DayNames.at(static_cast<std::size_t>(utc.tm_wday)), utc.tm_mday,
                MonthNames.at(static_cast<std::size_t>(utc.tm_mon)), utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                utc.tm_sec);
  return text;
}

// The reference is to this thread's own string, which a later call on the thread may rewrite, so
// copy it to keep the text.
const std::string& CurrentHttpDate() {
  thread_local std::chrono::system_clock::time_point formattedSecond;
  thread_local std::string formatted;
  auto second = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  if (formatted.empty() || second != formattedSecond) {
    formatted = FormatHttpDate(second);
    formattedSecond = second;
  }
  return formatted;
}

std::optional<std::chrono::system_clock::time_point> ParseHttpDate(std::string_view text) {
  std::optional<Fields> f = ScanDate(std::string(text));
  if (!f || !InRange(*f) || MonthIndex(f->month) < 0) return std::nullopt;
  std::tm utc{};
  utc.tm_year = f->year - 1900;
  utc.tm_mon = MonthIndex(f->month);
  utc.tm_mday = f->day;
  utc.tm_hour = f->hour;
  utc.tm_min = f->minute;
  utc.tm_sec = f->second;
  // The clock counts nanoseconds in 64 bits, some 292 years either side of 1970; converting a date
  // beyond that would overflow, so it stands for the clock's first or last time.
  using TimePoint = std::chrono::system_clock::time_point;
  // timegm reads the fields as UTC; mktime would shift them by the local time zone.
  const std::time_t seconds = timegm(&utc);
  if (seconds < std::chrono::duration_cast<std::chrono::seconds>(TimePoint::min().time_since_epoch()).count()) {
    return TimePoint::min();
  }
  if (seconds > std::chrono::duration_cast<std::chrono::seconds>(TimePoint::max().time_since_epoch()).count()) {
    // A date in the year 9999 ends up here, since the clock stops in 2262.
    return TimePoint::max();
  }
  return std::chrono::system_clock::from_time_t(seconds);
}

}  // namespace platform::http
