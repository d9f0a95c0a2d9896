#pragma once

#include <expected>
#include <string>
#include <utility>

#include "platform/files/file.hpp"
#include "platform/fs/unique_fd.hpp"

namespace platform::files::detail {

// A file or directory opened from the operating system's file tree.
class DirectoryFile : public File {
 public:
  DirectoryFile(fs::UniqueFd fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}

  Result<FileInfo> stat() const override;
  Result<std::size_t> readAt(std::span<char> buffer, std::uint64_t offset) const override;
  Result<std::vector<FileInfo>> list() const override;

 private:
  fs::UniqueFd fd_;
  std::string name_;
};

// The failure for the errno value of a failed call, what naming the call and its file: ErrNotExist or
// ErrPermission where the value says so.
std::unexpected<Error> ErrnoFailure(int error, const std::string& what);

}  // namespace platform::files::detail
