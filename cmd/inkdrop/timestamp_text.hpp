#pragma once

#include <chrono>
#include <string>

namespace inkdrop {

// The PostgreSQL input text of a timestamptz at UTC: "2024-03-01 00:00:00+00"; years before 1 are
// written the database's way ("0001-12-31 00:00:00+00 BC" is the last day of year 0).
std::string UtcTimestampText(std::chrono::sys_seconds time);

// The same for a moment in the local time zone, with microseconds and the zone's offset:
// "2024-03-01 14:05:09.123456+01:00".
std::string LocalTimestampText(std::chrono::system_clock::time_point time);

}  // namespace inkdrop
