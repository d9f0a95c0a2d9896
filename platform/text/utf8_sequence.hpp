#pragma once

#include <cstddef>
#include <string_view>

namespace platform::text {

// The length of the well-formed UTF-8 sequence of two to four bytes that starts at text[at], or 0 when
// none starts there (an ASCII byte, a stray continuation byte, an overlong form, a surrogate, a code
// point above U+10FFFF, a sequence cut short). The ranges of the second byte rule out the ill-formed
// ones without decoding.
constexpr std::size_t MultiByteSequenceLength(std::string_view text, std::size_t at) {
  auto byteIn = [&](std::size_t offset, unsigned low, unsigned high) {
    if (at + offset >= text.size()) return false;
    const unsigned byte = static_cast<unsigned char>(text[at + offset]);
    return byte >= low && byte <= high;
  };
  const unsigned lead = static_cast<unsigned char>(text[at]);
  if (lead >= 0xc2 && lead <= 0xdf) return byteIn(1, 0x80, 0xbf) ? 2 : 0;
  if (lead >= 0xe0 && lead <= 0xef) {
    const unsigned low = lead == 0xe0 ? 0xa0 : 0x80;
    const unsigned high = lead == 0xed ? 0x9f : 0xbf;
    return byteIn(1, low, high) && byteIn(2, 0x80, 0xbf) ? 3 : 0;
  }
  if (lead >= 0xf0 && lead <= 0xf4) {
    const unsigned low = lead == 0xf0 ? 0x90 : 0x80;
    const unsigned high = lead == 0xf4 ? 0x8f : 0xbf;
    return byteIn(1, low, high) && byteIn(2, 0x80, 0xbf) && byteIn(3, 0x80, 0xbf) ? 4 : 0;
  }
  return 0;
}

}  // namespace platform::text
