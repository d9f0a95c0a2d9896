#pragma once

#include <string>

#include "platform/http/handler.hpp"

namespace platform::mux {

// A handler that removes prefix from the front of the request's decoded and raw paths and hands a copy
// of the request with the shortened paths to next. A request whose paths do not both begin with the
// prefix (the decoded one does, but the raw one spells the prefix with escapes) gets the plain-text 404.
http::Handler StripPrefix(std::string prefix, http::Handler next);

}  // namespace platform::mux
