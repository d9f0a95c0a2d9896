#include "platform/http/plain_error.hpp"

#include <string>

namespace platform::http {

void PlainTextError(ResponseWriter& w, std::string_view text, int code) {
  Headers& headers = w.header();
  // A length set for the content that was meant to be sent no longer fits.
  headers.erase("Content-Length");
  headers.set("Content-Type", "text/plain; charset=utf-8");
  headers.set("X-Content-Type-Options", "nosniff");
  w.writeStatus(code);
  std::string body(text);
  body += '\n';
  (void)w.write(body);  // A client that went away needs no error answer.
}

}  // namespace platform::http
