/*
 * Reads, exposes or lists one entry of a compiled-in tree, with is_directory choosing between
 * content and children; the wrong kind of call gets a failure naming the entry.
 */
#include "platform/files/embedded_entry.hpp"

#include <algorithm>

namespace platform::files {

FileResult<std::size_t> EmbeddedEntry::read_at(std::span<char> buffer, std::uint64_t offset) const {
  if (info_.is_directory) return fileFailure(FileErrorKind::other, info_.name + ": is a directory");
  if (offset >= data_.size()) return 0;
  std::string_view rest = data_.substr(static_cast<std::size_t>(offset));
  // A read near the end is short: 10 bytes of data, offset 8 and a buffer of 4 give a count of 2.
  std::size_t count = std::min(rest.size(), buffer.size());
  std::copy_n(rest.data(), count, buffer.data());
  return count;
}

std::optional<std::string_view> EmbeddedEntry::static_bytes() const {
  if (info_.is_directory) return std::nullopt;
  return data_;
}

FileResult<std::vector<FileInfo>> EmbeddedEntry::list() const {
  if (!info_.is_directory) return fileFailure(FileErrorKind::other, info_.name + ": not a directory");
  return children_;
}

}  // namespace platform::files
