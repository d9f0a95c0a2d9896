/*
 * Reads a file by appending blocks until read reports the end, so the size need not be known
 * beforehand. A failure at any step drops what was read and names the step and the path.
 */
#include "cmd/inkdrop/whole_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace inkdrop {

namespace {

// Owns the descriptor and closes it on every return; a copy would close it twice.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() { ::close(fd_); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::unexpected<platform::Error> fileError(const char* step, const std::string& path, int error) {
  return platform::fail(std::string(step) + " " + path + ": " + std::system_category().message(error));
}

}  // namespace

platform::Result<std::string> ReadWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fileError("open", path, errno);
  OpenFile file(fd);

  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.fd(), buffer, sizeof buffer);
    if (n == 0) return content;
    // A signal interrupted the read before any data arrived, so it is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fileError("read", path, errno);
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace inkdrop
