#pragma once

#include <span>
#include <string_view>

namespace platform::embed {

// One file compiled into the program image: its path in the set ("css/site.css", no leading "/")
// and its bytes. Directories are implied by the paths.
struct EmbeddedFile {
  std::string_view path;
  std::string_view data;
};

using EmbeddedFiles = std::span<const EmbeddedFile>;

}  // namespace platform::embed
