#pragma once

#include "platform/http/request.hpp"
#include "platform/http/response_writer.hpp"

namespace platform::mux {

// The plain-text 404: "404 page not found".
void NotFound(http::ResponseWriter& w, const http::Request& r);

}  // namespace platform::mux
