/*
 * Builds the whole tree once, in the constructor, as a map from cleaned path to node, and
 * afterwards only looks names up in it. Adding a file creates the directories its path implies and
 * records the file in its parent's children. An opened entry refers to its node's children in
 * place, so the nodes must stay unchanged while entries are in use.
 */
#include "platform/files/embedded_file_system.hpp"

#include "platform/files/detail/embedded_entry.hpp"
#include "platform/url/clean_path.hpp"

namespace platform::files {

namespace {

std::string ParentOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string LastSegment(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "/css/a.css/" and "css//a.css" both become "css/a.css"; "/" becomes "". What a name needs
// cleaning into is kept in the storage.
std::string_view KeyOf(std::string_view name, std::string& storage) {
  // The result may view name or storage, so both must outlive it.
  name = url::CleanPathView(name, storage);
  name.remove_prefix(1);
  if (name.ends_with('/')) name.remove_suffix(1);
  return name;
}

}  // namespace

EmbeddedFileSystem::EmbeddedFileSystem(embed::EmbeddedFiles files) {
  // The root exists even when the set holds no files.
  directory("");
  for (const embed::EmbeddedFile& file : files) addFile(file);
}

EmbeddedFileSystem::Node& EmbeddedFileSystem::directory(const std::string& path) {
  auto found = nodes_.find(path);
  if (found != nodes_.end()) return found->second;
  Node node;
  node.info.name = path.empty() ? "/" : LastSegment(path);
  node.info.isDirectory = true;
  // Recurses towards the root, so "a/b" first makes sure of "a" and lists itself there. Only a
  // directory not yet in the map gets this far, so none is listed twice.
  if (!path.empty()) directory(ParentOf(path)).children.push_back(node.info);
  return nodes_.emplace(path, std::move(node)).first->second;
}

void EmbeddedFileSystem::addFile(const embed::EmbeddedFile& file) {
  std::string storage;
  const std::string key(KeyOf(file.path, storage));
  // Of two paths with the same key the first wins. Leaving before the parent is touched keeps the
  // duplicate out of its listing too.
  if (key.empty() || nodes_.contains(key)) return;
  Node node;
  node.info.name = LastSegment(key);
  node.info.size = file.data.size();
  node.info.etag = file.etag;
  node.data = file.data;
  directory(ParentOf(key)).children.push_back(node.info);
  nodes_.emplace(key, std::move(node));
}

Result<std::unique_ptr<File>> EmbeddedFileSystem::open(std::string_view name) const {
  std::string storage;
  auto found = nodes_.find(KeyOf(name, storage));
  if (found == nodes_.end()) return NotExistFailure("open " + std::string(name) + ": no such file");
  const Node& node = found->second;
  return std::make_unique<detail::EmbeddedEntry>(node.info, node.data, node.children);
}

}  // namespace platform::files
