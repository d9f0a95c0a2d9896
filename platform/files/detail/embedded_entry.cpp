/*
 * Serves a compiled-in file or directory from memory it only views. The isDirectory flag decides
 * which calls succeed: a directory lists its children but cannot be read, and a file reads but
 * cannot be listed.
 */
#include "platform/files/detail/embedded_entry.hpp"

#include <algorithm>

namespace platform::files::detail {

Result<std::size_t> EmbeddedEntry::readAt(std::span<char> buffer, std::uint64_t offset) const {
  if (info_.isDirectory) return Fail(info_.name + ": is a directory");
  if (offset >= data_.size()) return 0;
  // The check above keeps offset below the data's size, so the cast loses nothing and substr
  // cannot throw.
  std::string_view rest = data_.substr(static_cast<std::size_t>(offset));
  std::size_t count = std::min(rest.size(), buffer.size());
  std::copy_n(rest.data(), count, buffer.data());
  return count;
}

std::optional<std::string_view> EmbeddedEntry::staticBytes() const {
  if (info_.isDirectory) return std::nullopt;
  return data_;
}

Result<std::vector<FileInfo>> EmbeddedEntry::list() const {
  if (!info_.isDirectory) return Fail(info_.name + ": not a directory");
  return children_;
}

}  // namespace platform::files::detail
