/*
 * Reads metadata, content and directory entries through a descriptor that is already open, so the
 * file's path is not resolved again. System call failures pass through one function that sorts
 * errno values into missing, forbidden and other errors. The name held beside the descriptor
 * serves for messages and for the reported info.
 */
#include "platform/files/detail/directory_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <system_error>

namespace platform::files::detail {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

// Size is zero for all but regular files, whose st_size counts content bytes.
FileInfo InfoOf(std::string name, const struct stat& st) {
  using namespace std::chrono;
  auto since = seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec);
  return FileInfo{.name = std::move(name),
                  .size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0,
                  .isDirectory = S_ISDIR(st.st_mode),
                  .modified = system_clock::time_point(duration_cast<system_clock::duration>(since))};
}

// Where the entry cannot be examined (a dangling link), what the directory itself says of it.
FileInfo EntryInfo(DIR* dir, const dirent& entry) {
  struct stat st{};
  // Flags of 0 follow symbolic links, so a link is listed with its target's size, type and time.
  if (::fstatat(::dirfd(dir), entry.d_name, &st, 0) == 0) return InfoOf(entry.d_name, st);
  FileInfo info;
  info.name = entry.d_name;
  info.isDirectory = entry.d_type == DT_DIR;
  return info;
}

}  // namespace

std::unexpected<Error> ErrnoFailure(int error, const std::string& what) {
  std::string message = what + ": " + std::generic_category().message(error);
  if (error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG) return NotExistFailure(std::move(message));
  if (error == EACCES || error == EPERM) return PermissionFailure(std::move(message));
  return Fail(std::move(message));
}

Result<FileInfo> DirectoryFile::stat() const {
  struct stat st{};
  if (::fstat(fd_.get(), &st) != 0) return ErrnoFailure(errno, "stat " + name_);
  return InfoOf(name_, st);
}

Result<std::size_t> DirectoryFile::readAt(std::span<char> buffer, std::uint64_t offset) const {
  while (true) {
    // pread leaves the shared file offset alone; a count may be short, and zero means the end of
    // the file. A signal's interruption only repeats the call.
    ssize_t count = ::pread(fd_.get(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return ErrnoFailure(errno, "read " + name_);
  }
}

Result<std::vector<FileInfo>> DirectoryFile::list() const {
  // fdopendir takes over the descriptor it is given, so it gets a duplicate and fd_ stays open
  // after closedir.
  fs::UniqueFd copy(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
  if (copy.get() < 0) return ErrnoFailure(errno, "list " + name_);
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(copy.get()));
  if (!dir) return ErrnoFailure(errno, "list " + name_);
  // Releasing only after fdopendir succeeds means a failure still closes the duplicate, and
  // success does not close it twice.
  copy.release();  // closedir closes it from now on
  std::vector<FileInfo> entries;
  while (true) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared every turn because a failed fstatat in EntryInfo may have set it.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") entries.push_back(EntryInfo(dir.get(), *entry));
  }
  if (errno != 0) return ErrnoFailure(errno, "list " + name_);
  return entries;
}

}  // namespace platform::files::detail
