#include "platform/http/redirect.hpp"

#include <string>

#include "platform/text/html_escape.hpp"
#include "platform/url/escape.hpp"

namespace platform::http {

namespace {

std::string_view ReasonPhrase(int code) {
  switch (code) {
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    default: return "";
  }
}

}  // namespace

void Redirect(ResponseWriter& w, const Request& r, std::string_view url, int code) {
  Headers& headers = w.header();
  const bool withPage = !headers.has("Content-Type") && (r.method == "GET" || r.method == "HEAD");
  const std::string location = url::EscapeUnsafeUrlBytes(url);
  headers.set("Location", location);
  if (withPage) headers.set("Content-Type", "text/html; charset=utf-8");
  w.writeStatus(code);
  // Written for HEAD too: the server sends only its length, which must be the one GET would send.
  if (withPage) {
    std::string body = "<a href=\"" + text::EscapeHtml(location) + "\">";
    body += ReasonPhrase(code);
    body += "</a>.\n";
    (void)w.write(body);  // A client that went away needs no answer.
  }
}

}  // namespace platform::http
