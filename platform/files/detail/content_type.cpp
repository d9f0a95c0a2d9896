/*
 * Looks up a file name's extension in one table, built at the first lookup and kept for the life
 * of the program. Built-in entries go in first and system entries only fill gaps, so the machine's
 * configuration cannot change the common web types. Lookups return views into the table's strings,
 * which stay valid because nothing alters the table once it is built.
 */
#include "platform/files/detail/content_type.hpp"

#include <fstream>
#include <map>
#include <sstream>

#include "platform/text/ascii.hpp"

namespace platform::files::detail {

namespace {

using TypeTable = std::map<std::string, std::string, std::less<>>;

TypeTable BuiltInTypes() {
  return {
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/x-icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".xml", "text/xml; charset=utf-8"},
  };
}

// Adds the lines of a mime.types file ("type ext ext ...") for extensions the table does not have yet.
void AddSystemTypes(TypeTable& table, std::istream& in) {
  std::string line;
  while (std::getline(in, line)) {
    // Without a '#', find gives npos and substr keeps the whole line.
    line = line.substr(0, line.find('#'));
    std::istringstream fields(line);
    std::string type, extension;
    if (!(fields >> type)) continue;
    if (type.starts_with("text/") && type.find(';') == std::string::npos) type += "; charset=utf-8";
    while (fields >> extension) table.emplace("." + extension, type);
  }
}

const TypeTable& Types() {
  static const TypeTable Table = [] {
    TypeTable t = BuiltInTypes();
    std::ifstream system("/etc/mime.types");
    if (system) AddSystemTypes(t, system);
    return t;
  }();
  return Table;
}

}  // namespace

std::string_view ContentTypeByExtension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  // In "v1.2/readme" the last dot belongs to a directory, so the name has no extension.
  if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) return {};
  std::string_view extension = name.substr(dot);
  const TypeTable& table = Types();
  auto found = table.find(extension);
  // The exact spelling goes first, as system entries keep their case; "A.CSS" then falls back to
  // ".css".
  if (found == table.end()) found = table.find(text::ToLower(extension));
  return found == table.end() ? std::string_view() : std::string_view(found->second);
}

}  // namespace platform::files::detail
