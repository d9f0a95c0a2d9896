#pragma once

#include <string>
#include <string_view>

namespace platform::text {

// Two rules for text made safe between HTML tags and inside a quoted attribute. Their outputs differ
// wherever the text holds "+" or NUL, so each keeps its own.

// The file server's listings and the redirect page: & < > " ' become character references, every
// other byte stays as it is.
std::string EscapeHtml(std::string_view text);

// The template engine's: appends text with & < > " ' + written as character references and NUL as
// U+FFFD.
void AppendTemplateHtmlEscaped(std::string& out, std::string_view text);

}  // namespace platform::text
