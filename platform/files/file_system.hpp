#pragma once

#include <memory>
#include <string_view>

#include "platform/files/file.hpp"
#include "platform/files/file_error.hpp"

namespace platform::files {

// A read-only tree of files. Names are slash-separated paths from the root of the tree ("/css/a.css",
// "/" for the root); every implementation cleans the name first, so no name leads out of the tree.
// Opening and reading fail with ErrNotExist or ErrPermission (file_error.hpp) where that is the cause.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual Result<std::unique_ptr<File>> open(std::string_view name) const = 0;
};

}  // namespace platform::files
