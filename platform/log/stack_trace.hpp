#pragma once

#include <cstddef>
#include <string>

namespace platform::log {

// The calling thread's stack, innermost frame first, leaving out this function, the given number of
// frames above it and the thread's outermost frame (its entry point). One entry per frame, entries
// joined by a line feed, each "function\n\tfile:line" with the line of the call the frame is in; a
// function or file that cannot be resolved is written "??". In a coroutine the trace ends with the
// coroutine's own frames: below them lies what resumed it, not what started it. Any thread may call it
// at any time.
//
// Frames are named with elfutils' libdwfl: functions by their symbols, files and lines from the debug
// information, which the installed programs find under /usr/lib/debug/.build-id/ (without it, a frame
// of theirs is "function\n\t??:0"). What it reads is kept for the whole process, and so is each named
// frame: a trace costs a walk of the stack and a lookup a frame, plus, the first time, the naming of
// each frame not seen before (milliseconds each: the debug information is searched).
std::string CaptureStackTrace(std::size_t framesToSkip);

// Finds the modules of the process and reads the program's symbol table and where its debug
// information lies, now, on the calling thread, instead of on the first stack trace. Later calls do
// nothing.
void WarmUpStackTraces();

// The same on a thread of its own, named "stack-tables", so that start-up goes on meanwhile: a program
// that serves requests calls it first thing, and no request pays for the reading unless it asks for a
// stack trace before the reading is done (it then waits for it). No signal is delivered to that thread.
// The thread is detached: call it only in a program that ends with _exit, as the server does.
void WarmUpStackTracesInBackground();

}  // namespace platform::log
