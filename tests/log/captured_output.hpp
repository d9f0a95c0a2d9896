#pragma once

#include <string>
#include <vector>

namespace log_test {

// An anonymous in-memory file to hand to a logger as its output, read back afterwards.
class CapturedOutput {
 public:
  CapturedOutput();
  ~CapturedOutput();
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  int fd() const noexcept { return fd_; }
  // Everything written so far.
  std::string text() const;
  // The text split after each line feed, line feeds removed; a last piece without one is kept as is.
  std::vector<std::string> lines() const;

 private:
  int fd_;
};

// Sends this process's standard error into a CapturedOutput until destruction.
class CapturedStandardError {
 public:
  CapturedStandardError();
  ~CapturedStandardError();
  CapturedStandardError(const CapturedStandardError&) = delete;
  CapturedStandardError& operator=(const CapturedStandardError&) = delete;

  std::string text() const { return output_.text(); }

 private:
  CapturedOutput output_;
  int savedFd_;
};

}  // namespace log_test
