#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/files/file_error.hpp"
#include "platform/files/file_info.hpp"

namespace platform::files {

// An open file or directory of a FileSystem. Reading never moves a shared position, so one open file
// may be read in any order.
class File {
 public:
  virtual ~File() = default;

  virtual Result<FileInfo> stat() const = 0;
  // Reads up to buffer.size() bytes from offset; 0 at the end of the file.
  virtual Result<std::size_t> readAt(std::span<char> buffer, std::uint64_t offset) const = 0;
  // The whole content where it lives in the program image, so that it can be sent without copying.
  virtual std::optional<std::string_view> staticBytes() const { return std::nullopt; }
  // The entries of a directory, in no particular order.
  virtual Result<std::vector<FileInfo>> list() const = 0;
};

}  // namespace platform::files
