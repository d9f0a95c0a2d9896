#pragma once

#include <string>

#include "platform/http/headers.hpp"

namespace platform::http::detail {

// The status line and header block of a response, ending with the empty line.
std::string SerializeHead(unsigned version, int status, const Headers& headers);
// The same, appended to out.
void AppendHead(std::string& out, unsigned version, int status, const Headers& headers);

// The layer's own complete answer to a request it cannot serve ("400 Bad Request" as plain text),
// always with "Connection: close".
std::string PlainAnswer(unsigned version, int status);

// Whether a response with this status may carry a body.
bool StatusAllowsBody(int status);

}  // namespace platform::http::detail
