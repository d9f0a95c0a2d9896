#pragma once

#include <string_view>

namespace platform::log {

// Writes "YYYY/MM/DD hh:mm:ss text" in local time to standard error in one write, adding a line feed
// unless the text ends with one. Used for fatal start-up errors and for the HTTP layer's diagnostics.
void PlainLine(std::string_view text);

// PlainLine, then exit with status 1 at once, running no clean-up.
[[noreturn]] void Fatal(std::string_view text);

}  // namespace platform::log
