#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::files {

// What the file layer knows of one file or directory.
struct FileInfo {
  std::string name;  // the last segment of its path
  std::uint64_t size = 0;
  bool isDirectory = false;
  // Absent where the tree keeps no times (the compiled-in set).
  std::optional<std::chrono::system_clock::time_point> modified;
  // The file's strong entity tag, quotes included, where the tree keeps one (the compiled-in set), else
  // empty. It views the tree's own storage, so it is valid while the tree lives.
  std::string_view etag = {};
};

}  // namespace platform::files
