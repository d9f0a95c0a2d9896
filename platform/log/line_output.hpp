#pragma once

#include <mutex>
#include <string_view>

#include "platform/errors/error.hpp"

namespace platform::log {

// Where finished log lines go: a file descriptor that gets each line whole, one line at a time, and a
// second one on which a line that could not be written is reported. Neither descriptor is owned.
class LineOutput {
 public:
  // Fails when either descriptor is not open for writing.
  static Status CheckWritable(int fd);

  LineOutput(int fd, int errorFd);
  LineOutput(const LineOutput&) = delete;
  LineOutput& operator=(const LineOutput&) = delete;

  // Writes the line under the output's lock. When that fails the line is dropped and
  // "<eventTime> write error: <reason>" is written, best effort, to the error descriptor.
  // Never raises SIGPIPE.
  void write(std::string_view line, std::string_view eventTime);

 private:
  int fd_;
  int errorFd_;
  bool mayRaiseSigpipe_;
  std::mutex mutex_;
};

}  // namespace platform::log
