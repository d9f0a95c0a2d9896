#pragma once

#include <string>
#include <string_view>

namespace platform::log::detail {

// Appends text as a JSON string, quotes included. Quotation mark and backslash are escaped with a
// backslash; line feed, carriage return and tab become \n, \r and \t; every other character below
// U+0020 becomes \u00xx (lower-case hex). A byte that is not part of a well-formed UTF-8 sequence
// (stray continuation byte, overlong form, surrogate, code point above U+10FFFF, truncated sequence)
// becomes \ufffd. Everything else, '<', '>', '&' and non-ASCII characters included, is copied as is.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace platform::log::detail
