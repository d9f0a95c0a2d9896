/*
 * Reads a file into a string through a descriptor that is closed on return, asking again after an
 * interrupted read and turning errno into an error that names the step.
 */
#include "platform/fs/whole_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/fs/unique_fd.hpp"

namespace platform::fs {

namespace {

std::unexpected<platform::Error> FileError(const char* step, const std::string& path, int error) {
  return platform::Fail(std::string(step) + " " + path + ": " + std::system_category().message(error));
}

}  // namespace

platform::Result<std::string> ReadWholeFile(const std::string& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return FileError("open", path, errno);

  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n == 0) return content;
    // A signal can interrupt the call before a byte arrives; that is no failure, so the loop reads
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FileError("read", path, errno);
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace platform::fs
