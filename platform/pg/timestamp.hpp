#pragma once

#include <chrono>
#include <string_view>

#include "platform/errors/error.hpp"

namespace platform::pg {

using Timestamp = std::chrono::sys_time<std::chrono::microseconds>;

// Reads a timestamp or timestamptz value in the server's ISO text form ("2024-01-02 03:04:05.123456+00",
// the form that a Connection's sessions use). A value without an offset counts as UTC. Infinite and
// BC values, and values beyond the 64-bit microsecond range, are errors.
Result<Timestamp> ParseTimestamp(std::string_view text);

}  // namespace platform::pg
