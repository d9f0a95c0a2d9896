#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace platform::http {

// "Sun, 06 Nov 1994 08:49:37 GMT": the date form of HTTP headers, whole seconds, always GMT.
std::string FormatHttpDate(std::chrono::system_clock::time_point time);
// The current time as FormatHttpDate gives it, formatted at most once a second on each thread.
const std::string& CurrentHttpDate();

// Reads the preferred form and the two obsolete ones HTTP still allows ("Sunday, 06-Nov-94 08:49:37 GMT",
// "Sun Nov  6 08:49:37 1994"); nothing when the text is none of them.
std::optional<std::chrono::system_clock::time_point> ParseHttpDate(std::string_view text);

}  // namespace platform::http
