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

  FileResult<FileInfo> stat() const override;
  FileResult<std::size_t> readAt(std::span<char> buffer, std::uint64_t offset) const override;
  FileResult<std::vector<FileInfo>> list() const override;

 private:
  fs::UniqueFd fd_;
  std::string name_;
};

// The FileError for the errno value of a failed call, what naming the call and its file.
std::unexpected<FileError> ErrnoFailure(int error, const std::string& what);

}  // namespace platform::files::detail
