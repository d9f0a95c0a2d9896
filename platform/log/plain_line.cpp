/*
 * Writes a dated line of plain text straight to standard error with no stdio buffering, so Fatal
 * can call _exit right afterwards without losing buffered output.
 */
#include "platform/log/plain_line.hpp"

#include <unistd.h>

#include <ctime>
#include <string>

namespace platform::log {

namespace {

std::string LocalDateTimePrefix() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[32];
  std::size_t n = std::strftime(buffer, sizeof buffer, "%Y/%m/%d %H:%M:%S ", &local);
  return std::string(buffer, n);
}

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // Any error or zero return ends the attempt, so a dead descriptor cannot keep the loop
    // spinning.
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void PlainLine(std::string_view text) {
  std::string line = LocalDateTimePrefix();
  line += text;
  if (line.empty() || line.back() != '\n') line += '\n';
  WriteAll(STDERR_FILENO, line);
}

void Fatal(std::string_view text) {
  PlainLine(text);
  ::_exit(1);
}

}  // namespace platform::log
