#pragma once

#include <string>
#include <string_view>

namespace platform::text {

// Text made safe between HTML tags and inside a quoted attribute: & < > " ' become character
// references, every other byte stays as it is.
std::string EscapeHtml(std::string_view text);

}  // namespace platform::text
