#pragma once

#include <span>
#include <string_view>

namespace platform::embed {

// One file compiled into the program image: its path in the set ("css/site.css", no leading "/"), its
// bytes, and its entity tag: a strong validator derived from the bytes when the program was built,
// quotes included ("\"3f2a\""), or empty where the set gives none. Directories are implied by the paths.
struct EmbeddedFile {
  std::string_view path;
  std::string_view data;
  std::string_view etag = {};
};

using EmbeddedFiles = std::span<const EmbeddedFile>;

}  // namespace platform::embed
