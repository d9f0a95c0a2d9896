#pragma once

#include "config/config.hpp"
#include "quillnest/quillnest.hpp"

namespace quillnest {

// Serves the blog on ListenAddr until the first interrupt (SIGINT), shuts down within ExitWait seconds
// and ends the process with status 0 (in sanitizer builds, with the leak check's status when it finds
// a leak). A server that stops on its own is logged at debug level; the process still waits for the
// interrupt.
[[noreturn]] void ServeUntilInterrupted(const QuillNest& blog, const config::Configuration& config);

}  // namespace quillnest
