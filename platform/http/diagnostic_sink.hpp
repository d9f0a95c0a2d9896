#pragma once

#include <functional>
#include <string_view>

namespace platform::http {

// Where the server's own diagnostics go (an aborted request, a second status write, a failed accept):
// one line at a time, without its line feed. Called from any I/O thread, from several at once.
using DiagnosticSink = std::function<void(std::string_view line)>;

}  // namespace platform::http
