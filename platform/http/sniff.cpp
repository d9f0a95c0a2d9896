#include <string_view>

#include "platform/http/response_writer.hpp"

namespace platform::http {

// Minimal form; the full WHATWG table replaces it.
std::string_view DetectContentType(std::string_view data) {
  if (data.size() > 512) data = data.substr(0, 512);
  std::size_t start = data.find_first_not_of("\t\n\x0c\r ");
  std::string_view rest = start == std::string_view::npos ? std::string_view{} : data.substr(start);
  if (rest.starts_with("<!DOCTYPE html") || rest.starts_with("<html")) return "text/html; charset=utf-8";
  for (unsigned char c : data) {
    if (c <= 0x08 || c == 0x0b || (c >= 0x0e && c <= 0x1a) || (c >= 0x1c && c <= 0x1f)) {
      return "application/octet-stream";
    }
  }
  return "text/plain; charset=utf-8";
}

}  // namespace platform::http
