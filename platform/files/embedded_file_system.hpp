#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/embed/embedded_file.hpp"
#include "platform/files/file_system.hpp"

namespace platform::files {

// The read-only tree of a file set compiled into the program. Directories are those the paths imply;
// nothing carries a modification time; files carry the set's entity tags; file bytes are the program
// image's own.
class EmbeddedFileSystem : public FileSystem {
 public:
  explicit EmbeddedFileSystem(embed::EmbeddedFiles files);

  Result<std::unique_ptr<File>> open(std::string_view name) const override;

 private:
  struct Node {
    FileInfo info;
    std::string_view data;
    std::vector<FileInfo> children;
  };

  // Keyed by the path without the leading "/"; the root is "".
  Node& directory(const std::string& path);
  void addFile(const embed::EmbeddedFile& file);

  std::map<std::string, Node, std::less<>> nodes_;
};

}  // namespace platform::files
