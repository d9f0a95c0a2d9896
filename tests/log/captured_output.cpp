#include "tests/log/captured_output.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace log_test {

CapturedOutput::CapturedOutput() : fd_(::memfd_create("captured-log", MFD_CLOEXEC)) {
  EXPECT_NE(fd_, -1) << "memfd_create failed";
}

CapturedOutput::~CapturedOutput() {
  if (fd_ != -1) ::close(fd_);
}

std::string CapturedOutput::text() const {
  std::string text;
  char chunk[65536];
  off_t offset = 0;
  for (ssize_t n; (n = ::pread(fd_, chunk, sizeof chunk, offset)) > 0; offset += n) {
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return text;
}

std::vector<std::string> CapturedOutput::lines() const {
  std::vector<std::string> lines;
  const std::string all = text();
  std::size_t start = 0;
  while (start < all.size()) {
    const std::size_t end = all.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(all.substr(start));
      break;
    }
    lines.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

CapturedStandardError::CapturedStandardError() : savedFd_(::dup(STDERR_FILENO)) { ::dup2(output_.fd(), STDERR_FILENO); }

CapturedStandardError::~CapturedStandardError() {
  ::dup2(savedFd_, STDERR_FILENO);
  ::close(savedFd_);
}

}  // namespace log_test
