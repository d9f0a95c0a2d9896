#pragma once

#include <string_view>

#include "platform/http/request.hpp"
#include "platform/http/response_writer.hpp"

namespace platform::http {

// Answers with the redirect status code and "Location" set to url. Unless the handler chose a content
// type, GET and HEAD answers are "text/html; charset=utf-8" and carry a short page that links to the
// target, for clients that do not follow redirects (the server leaves a HEAD answer's body out).
void Redirect(ResponseWriter& w, const Request& r, std::string_view url, int code);

}  // namespace platform::http
