#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "platform/files/file.hpp"

namespace platform::files::detail {

// One file or directory of an EmbeddedFileSystem; valid while that file system lives.
class EmbeddedEntry : public File {
 public:
  EmbeddedEntry(FileInfo info, std::string_view data, const std::vector<FileInfo>& children)
      : info_(std::move(info)), data_(data), children_(children) {}

  Result<FileInfo> stat() const override { return info_; }
  Result<std::size_t> readAt(std::span<char> buffer, std::uint64_t offset) const override;
  std::optional<std::string_view> staticBytes() const override;
  Result<std::vector<FileInfo>> list() const override;

 private:
  FileInfo info_;
  std::string_view data_;
  const std::vector<FileInfo>& children_;
};

}  // namespace platform::files::detail
