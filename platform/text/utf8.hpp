#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace platform::text {

// A byte that continues a multi-byte sequence (10xxxxxx), whether or not the sequence is well formed.
constexpr bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

// The length (2 to 4) of the well-formed UTF-8 multi-byte sequence that starts at text[at], or 0 when
// none starts there: a stray continuation byte, an overlong form, a surrogate, a code point above
// U+10FFFF and a sequence cut short by the end of the text are none.
std::size_t MultiByteSequenceLength(std::string_view text, std::size_t at);

// The offset of the first byte that is not part of well-formed UTF-8, or nothing when the whole text is
// UTF-8 (U+0000 included).
std::optional<std::size_t> FirstInvalidUtf8Byte(std::string_view text);

}  // namespace platform::text
