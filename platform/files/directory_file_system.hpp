#pragma once

#include <string>

#include "platform/files/file_system.hpp"

namespace platform::files {

// The read-only tree below a directory of the operating system. A relative root is taken from the
// working directory at every open, and the root need not exist. Names are cleaned before they are
// joined to the root, so none leads above it; links inside the tree are followed.
class DirectoryFileSystem : public FileSystem {
 public:
  explicit DirectoryFileSystem(std::string root);

  Result<std::unique_ptr<File>> open(std::string_view name) const override;

 private:
  std::string root_;
};

}  // namespace platform::files
