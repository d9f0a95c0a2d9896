/*
 * Finds embedded files by their exact path and names the templates a page is built from: the
 * shared frame from LayoutPages and the page's own file from Pages.
 */
#include "web/web.hpp"

#include <algorithm>

namespace web {

std::optional<std::string_view> ReadAsset(std::string_view path) {
  platform::embed::EmbeddedFiles files = AssetFiles();
  auto found = std::ranges::find(files, path, &platform::embed::EmbeddedFile::path);
  // A file without bytes is still found and gives an empty view, so callers must test the
  // optional, not the size.
  if (found == files.end()) return std::nullopt;
  return found->data;
}

const PageMap& Pages() {
  static const PageMap Pages{
      {"/page", "templates/page.html"},
      {"/post/read", "templates/post.html"},
      {"/about", "templates/about.html"},
      {"/error", "templates/error.html"},
  };
  return Pages;
}

std::vector<std::string> LayoutPages() { return {"templates/layout.html", "templates/nav.html"}; }

}  // namespace web
