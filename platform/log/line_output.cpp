#include "platform/log/line_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include "platform/log/sigpipe_suppressor.hpp"

namespace platform::log {

namespace {

std::string ErrnoText(int error_number) { return std::generic_category().message(error_number); }

bool IsPipeOrSocket(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
}

// Writes all bytes, going on after short writes and interruptions; the errno of the failure, or 0.
int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace

Status LineOutput::CheckWritable(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags == -1) return fail("log output " + std::to_string(fd) + ": " + ErrnoText(errno));
  const int access = flags & O_ACCMODE;
  if (access != O_WRONLY && access != O_RDWR) {
    return fail("log output " + std::to_string(fd) + ": not open for writing");
  }
  return {};
}

LineOutput::LineOutput(int fd, int error_fd)
    : fd_(fd), error_fd_(error_fd), may_raise_sigpipe_(IsPipeOrSocket(fd) || IsPipeOrSocket(error_fd)) {}

void LineOutput::write(std::string_view line, std::string_view event_time) {
  const std::lock_guard lock(mutex_);
  std::optional<SigpipeSuppressor> suppressor;
  if (may_raise_sigpipe_) suppressor.emplace();

  const int error = WriteAll(fd_, line);
  if (error == 0) return;
  if (error == EPIPE && suppressor) suppressor->note_broken_pipe();

  const std::string report = std::string(event_time) + " write error: " + ErrnoText(error) + "\n";
  if (WriteAll(error_fd_, report) == EPIPE && suppressor) suppressor->note_broken_pipe();
}

}  // namespace platform::log
