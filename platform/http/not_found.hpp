#pragma once

#include "platform/http/request.hpp"
#include "platform/http/response_writer.hpp"

namespace platform::http {

// The plain-text 404: "404 page not found".
void NotFound(ResponseWriter& w, const Request& r);

}  // namespace platform::http
