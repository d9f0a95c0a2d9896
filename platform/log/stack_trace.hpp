#pragma once

#include <cstddef>
#include <string>

namespace platform::log {

// The calling thread's stack, innermost frame first, leaving out this function, the given number of
// frames above it and the thread's outermost frame (its entry point). One entry per frame, entries
// joined by a line feed, each "function\n\tfile:line" with the line of the call the frame is in; a
// function or file that cannot be resolved is written "??". Any thread may call it at any time.
//
// Frames are named from the program's symbol table and debug information, read once for the whole
// process into compact tables (see WarmUpStackTraces), and each named frame is kept, so a trace costs
// a walk of the stack and a lookup a frame. Code of shared libraries is named by its exported symbol.
std::string CaptureStackTrace(std::size_t frames_to_skip);

// Reads the symbol table and debug information now, on the calling thread, instead of on the first
// stack trace: a program that serves requests calls it before serving, so that no request pays for it.
void WarmUpStackTraces();

}  // namespace platform::log
