#pragma once

#include <chrono>
#include <string_view>

#include "platform/errors/error.hpp"

namespace inkdrop {

// Reads a date written YEAR-MONTH-DAY (decimal parts of any length, each with an optional "+") and
// returns 00:00:00 UTC of it in the proleptic Gregorian calendar. The day is not range-checked: it
// carries into the following months (2024-02-30 is 1 March) and day 0 is the previous month's last.
// Errors: the format error (not three parts), the integer conversion's error for a part, and
// "parseTime: given month does not exist" for a month outside 1..12.
platform::Result<std::chrono::sys_seconds> parseTime(std::string_view text);

}  // namespace inkdrop
