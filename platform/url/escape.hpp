#pragma once

#include <string>
#include <string_view>

namespace platform::url {

// Decodes "%XX" escapes (and, for queries, "+" as a blank); false on a malformed escape.
bool PercentDecode(std::string_view in, std::string& out, bool plusIsSpace);

// A decoded path made fit for a URL: every byte that may not stand in a path is written as "%XX"
// ("/" stays, so does every other character a path segment allows).
std::string EscapePath(std::string_view path);

// Appends text made fit for a query value: every byte but A-Z a-z 0-9 - . _ ~ written as "%" and two
// lower-case hex digits.
void AppendQueryEscaped(std::string& out, std::string_view text);

// A URL made safe for a header line: control bytes, blanks and bytes outside ASCII become "%XX"; all
// else, escapes included, stays as it is.
std::string EscapeUnsafeUrlBytes(std::string_view url);

}  // namespace platform::url
