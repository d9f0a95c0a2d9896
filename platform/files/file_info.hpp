#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace platform::files {

// What the file layer knows of one file or directory.
struct FileInfo {
  std::string name;  // the last segment of its path
  std::uint64_t size = 0;
  bool isDirectory = false;
  // Absent where the tree keeps no times (the compiled-in set).
  std::optional<std::chrono::system_clock::time_point> modified;
};

}  // namespace platform::files
