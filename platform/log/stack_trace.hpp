#pragma once

#include <cstddef>
#include <string>

namespace platform::log {

// The calling thread's stack, innermost frame first, leaving out this function, the given number of
// frames above it and the thread's outermost frame (its entry point). One entry per frame, entries
// joined by a line feed, each "function\n\tfile:line"; a function or file that cannot be resolved is
// written "??".
std::string CaptureStackTrace(std::size_t frames_to_skip);

}  // namespace platform::log
