#pragma once

#include <string>
#include <string_view>

namespace platform::files::detail {

// The content type registered for the extension of a file name ("text/css; charset=utf-8" for
// "site.css"), from a built-in table of web types and then /etc/mime.types where it exists; empty when
// the extension has none.
std::string_view ContentTypeByExtension(std::string_view name);

}  // namespace platform::files::detail
