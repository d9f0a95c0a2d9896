/*
 * Answers every request alike, leaving headers and line feed to PlainTextError.
 */
#include "platform/http/not_found.hpp"

#include "platform/http/plain_error.hpp"

namespace platform::http {

void NotFound(ResponseWriter& w, const Request&) { PlainTextError(w, "404 page not found", 404); }

}  // namespace platform::http
