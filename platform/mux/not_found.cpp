/*
 * Answers with a fixed plain-text 404, without looking at the request.
 */
#include "platform/mux/not_found.hpp"

#include "platform/mux/plain_error.hpp"

namespace platform::mux {

void NotFound(http::ResponseWriter& w, const http::Request&) { PlainTextError(w, "404 page not found", 404); }

}  // namespace platform::mux
