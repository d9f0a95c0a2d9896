/*
 * Brings URL paths into canonical form and splits them into segments. CleanPathView lets
 * IsCleanPath decide first, so a path that is already clean costs no new string.
 */
#include "platform/url/clean_path.hpp"

namespace platform::url {

namespace {

void DropLastSegment(std::string& out) {
  std::size_t slash = out.rfind('/');
  // Nothing is found only when out is empty, so ".." at the root leaves it empty.
  out.resize(slash == std::string::npos ? 0 : slash);
}

}  // namespace

std::string CleanPath(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 1);
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    std::string_view segment = path.substr(pos, end - pos);
    // After the last segment this passes path.size() and ends the loop.
    pos = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      DropLastSegment(out);
      continue;
    }
    out += '/';
    out += segment;
  }
  bool trailingSlash = path.ends_with('/');
  // "/a/.." leaves out empty and becomes "/"; "/a/b/" gets its slash back.
  if (out.empty() || trailingSlash) out += '/';
  return out;
}

bool IsCleanPath(std::string_view path) {
  if (!path.starts_with('/')) return false;
  const Segments segments = SplitSegments(path);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (segments[i] == "." || segments[i] == "..") return false;
    // An empty segment is a repeated slash, except at the end, where it is the trailing slash.
    if (segments[i].empty() && i + 1 != segments.size()) return false;
  }
  return true;
}

// The result views either path's text or storage, so both must outlive it.
std::string_view CleanPathView(std::string_view path, std::string& storage) {
  if (IsCleanPath(path)) return path;
  storage = CleanPath(path);
  return storage;
}

Segments SplitSegments(std::string_view path) {
  Segments segments;
  if (path.starts_with('/')) path.remove_prefix(1);
  while (true) {
    std::size_t slash = path.find('/');
    // Without a slash, substr takes the rest, so even an empty path gives one segment.
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return segments;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace platform::url
