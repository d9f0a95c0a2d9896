#pragma once

#include <string_view>

#include "platform/http/response_writer.hpp"

namespace platform::http {

// Answers with a short plain-text body: the text and a line feed, "text/plain; charset=utf-8", and
// "X-Content-Type-Options: nosniff" so that no browser reads it as anything else.
void PlainTextError(ResponseWriter& w, std::string_view text, int code);

}  // namespace platform::http
