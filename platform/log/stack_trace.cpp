#include "platform/log/stack_trace.hpp"

#include <boost/stacktrace.hpp>

namespace platform::log {

namespace {

std::string FormatStackTrace(const boost::stacktrace::stacktrace& trace) {
  std::string text;
  const std::size_t frames = trace.size() > 0 ? trace.size() - 1 : 0;  // without the entry point
  for (std::size_t i = 0; i < frames; ++i) {
    const boost::stacktrace::frame& frame = trace[i];
    if (i > 0) text += '\n';
    const std::string function = frame.name();
    const std::string file = frame.source_file();
    text += function.empty() ? "??" : function;
    text += "\n\t";
    text += file.empty() ? "??" : file;
    text += ':';
    text += std::to_string(frame.source_line());
  }
  return text;
}

}  // namespace

// Not inlined, so that the frame count to skip holds at every optimisation level.
[[gnu::noinline]] std::string CaptureStackTrace(std::size_t frames_to_skip) {
  const boost::stacktrace::stacktrace trace(frames_to_skip + 1, static_cast<std::size_t>(-1));
  return FormatStackTrace(trace);
}

}  // namespace platform::log
