/*
 * Turns a name into a path below the root, opens it read-only and hands the descriptor to a
 * DirectoryFile, which owns it from then on.
 */
#include "platform/files/directory_file_system.hpp"

#include <fcntl.h>

#include <cerrno>
#include <utility>

#include "platform/files/detail/directory_file.hpp"
#include "platform/url/clean_path.hpp"

namespace platform::files {

DirectoryFileSystem::DirectoryFileSystem(std::string root) : root_(root.empty() ? "." : std::move(root)) {}

Result<std::unique_ptr<File>> DirectoryFileSystem::open(std::string_view name) const {
  // The system call takes a C string that ends at the first NUL, so it would open a shorter name
  // than the one asked for.
  if (name.find('\0') != std::string_view::npos) {
    return NotExistFailure("open: NUL byte in file name");
  }
  std::string clean = url::CleanPath("/" + std::string(name));
  // "/css/" becomes "/css", while the root keeps its single slash.
  if (clean.size() > 1 && clean.ends_with('/')) clean.pop_back();
  const std::string full = root_ + clean;
  // Non-blocking, so that opening a named pipe does not wait for a writer.
  int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return detail::ErrnoFailure(errno, "open " + clean);
  // "/css/a.css" gives the name "a.css"; the root gives an empty one, as nothing follows its
  // slash.
  return std::make_unique<detail::DirectoryFile>(fs::UniqueFd(fd), clean.substr(clean.rfind('/') + 1));
}

}  // namespace platform::files
