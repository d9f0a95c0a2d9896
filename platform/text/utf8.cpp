/*
 * Checks UTF-8 by byte ranges, without computing code points; FirstInvalidUtf8Byte steps over
 * ASCII bytes and whole sequences until one does not match.
 */
#include "platform/text/utf8.hpp"

namespace platform::text {

// The ranges of the second byte rule out overlong forms, surrogates and code points above U+10FFFF.
std::size_t MultiByteSequenceLength(std::string_view text, std::size_t at) {
  // The bounds test comes first, so a sequence cut short fails like a wrong byte.
  auto byteIn = [&](std::size_t offset, unsigned low, unsigned high) {
    if (at + offset >= text.size()) return false;
    unsigned byte = static_cast<unsigned char>(text[at + offset]);
    return byte >= low && byte <= high;
  };
  // Reads text[at] unchecked: at must be less than text.size().
  const unsigned lead = static_cast<unsigned char>(text[at]);
  if (lead >= 0xc2 && lead <= 0xdf) return byteIn(1, 0x80, 0xbf) ? 2 : 0;
  if (lead >= 0xe0 && lead <= 0xef) {
    // E0 A0 starts at U+0800, the first code point that needs three bytes; ED 9F ends just before
    // the surrogates at U+D800.
    const unsigned low = lead == 0xe0 ? 0xa0 : 0x80;
    const unsigned high = lead == 0xed ? 0x9f : 0xbf;
    return byteIn(1, low, high) && byteIn(2, 0x80, 0xbf) ? 3 : 0;
  }
  if (lead >= 0xf0 && lead <= 0xf4) {
    // F0 90 starts at U+10000, and F4 8F ends at U+10FFFF.
    const unsigned low = lead == 0xf0 ? 0x90 : 0x80;
    const unsigned high = lead == 0xf4 ? 0x8f : 0xbf;
    return byteIn(1, low, high) && byteIn(2, 0x80, 0xbf) && byteIn(3, 0x80, 0xbf) ? 4 : 0;
  }
  return 0;
}

std::optional<std::size_t> FirstInvalidUtf8Byte(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
    } else if (std::size_t length = MultiByteSequenceLength(text, at); length > 0) {
      at += length;
    } else {
      return at;
    }
  }
  return std::nullopt;
}

}  // namespace platform::text
