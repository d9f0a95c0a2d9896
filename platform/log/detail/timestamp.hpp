#pragma once

#include <chrono>
#include <string>

namespace platform::log::detail {

// "YYYY-MM-DDThh:mm:ss.mmm" of the time seen at the given offset east of UTC, followed by "Z" when
// the offset is zero and by "+hhmm" or "-hhmm" otherwise. Milliseconds are truncated, not rounded;
// seconds of an offset that is not a whole number of minutes are dropped.
std::string FormatTimestamp(std::chrono::system_clock::time_point time, std::chrono::seconds utcOffset);

// FormatTimestamp at the offset of the process's local time zone at that time.
std::string LocalTimestamp(std::chrono::system_clock::time_point time);

}  // namespace platform::log::detail
