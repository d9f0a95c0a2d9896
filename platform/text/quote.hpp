#pragma once

#include <string>
#include <string_view>

namespace platform::text {

// A text between double quotes, with a backslash before an inner double quote or backslash and escapes
// for control characters and for bytes that are not UTF-8: "a\"b\n".
std::string QuoteText(std::string_view text);

// One letter (a byte) between single quotes, escaped like QuoteText: 'x', '\'', '\x00'.
std::string QuoteLetter(char letter);

}  // namespace platform::text
