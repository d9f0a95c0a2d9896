/*
 * Writes log lines to a descriptor under a mutex, so that threads sharing one LineOutput do not
 * interleave their lines. A failed write is reported on a second descriptor under the same lock.
 * If either one is a pipe or socket, a SigpipeSuppressor spans both attempts, so a vanished reader
 * shows up as EPIPE, not as a signal.
 */
#include "platform/log/line_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include "platform/log/detail/sigpipe_suppressor.hpp"

namespace platform::log {

namespace {

std::string ErrnoText(int errorNumber) { return std::generic_category().message(errorNumber); }

bool IsPipeOrSocket(int fd) {
  struct stat status{};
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
  if (flags == -1) return Fail("log output " + std::to_string(fd) + ": " + ErrnoText(errno));
  // O_RDONLY is zero on Linux, so the access mode has to be masked out and compared, not tested as
  // a bit.
  const int access = flags & O_ACCMODE;
  if (access != O_WRONLY && access != O_RDWR) {
    return Fail("log output " + std::to_string(fd) + ": not open for writing");
  }
  return {};
}

LineOutput::LineOutput(int fd, int errorFd)
    : fd_(fd), errorFd_(errorFd), mayRaiseSigpipe_(IsPipeOrSocket(fd) || IsPipeOrSocket(errorFd)) {}

void LineOutput::write(std::string_view line, std::string_view eventTime) {
  const std::lock_guard lock(mutex_);
  // Declared after the lock, so it is destroyed first: its clean-up runs before the mutex is
  // released.
  std::optional<detail::SigpipeSuppressor> suppressor;
  if (mayRaiseSigpipe_) suppressor.emplace();

  const int error = WriteAll(fd_, line);
  if (error == 0) return;
  if (error == EPIPE && suppressor) suppressor->noteBrokenPipe();

  const std::string report = std::string(eventTime) + " write error: " + ErrnoText(error) + "\n";
  if (WriteAll(errorFd_, report) == EPIPE && suppressor) suppressor->noteBrokenPipe();
}

}  // namespace platform::log
