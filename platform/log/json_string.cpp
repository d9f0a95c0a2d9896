/*
 * Appends text as a quoted JSON string, replacing malformed UTF-8 on the way. The main loop copies
 * the longest run that needs no change, then deals with the one character that stopped it. Each
 * round moves forward by at least one byte, so the loop ends.
 */
#include "platform/log/json_string.hpp"

#include <cstddef>

#include "platform/text/hex.hpp"

namespace platform::log {

namespace {

constexpr std::string_view ReplacementEscape = "\\ufffd";

bool CopiedUnchanged(unsigned char byte) { return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\'; }

void AppendAsciiEscape(std::string& out, unsigned char byte) {
  switch (byte) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    // Reached only by control characters below 0x20, whose code point fits in the last two of the
    // four hex digits.
    default: out += "\\u00"; text::AppendHexByte(out, byte);
  }
}

// The length of the well-formed UTF-8 sequence of two to four bytes that starts at text[at], or 0 when
// none starts there. The ranges of the second byte rule out overlong forms, surrogates and code points
// above U+10FFFF.
std::size_t MultiByteSequenceLength(std::string_view text, std::size_t at) {
  auto byteIn = [&](std::size_t offset, unsigned low, unsigned high) {
    if (at + offset >= text.size()) return false;
    unsigned byte = static_cast<unsigned char>(text[at + offset]);
    return byte >= low && byte <= high;
  };
  const unsigned lead = static_cast<unsigned char>(text[at]);
  if (lead >= 0xc2 && lead <= 0xdf) return byteIn(1, 0x80, 0xbf) ? 2 : 0;
  if (lead >= 0xe0 && lead <= 0xef) {
    // For example, e2 82 ac passes with length 3, while ed a0 80, a surrogate, fails because a0 is
    // above 9f.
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

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t runEnd = at;
    while (runEnd < text.size() && CopiedUnchanged(static_cast<unsigned char>(text[runEnd]))) ++runEnd;
    out.append(text, at, runEnd - at);
    at = runEnd;
    // The run may have reached the end, where text[at] must not be read.
    if (at == text.size()) break;

    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      AppendAsciiEscape(out, byte);
      ++at;
    } else if (std::size_t length = MultiByteSequenceLength(text, at); length > 0) {
      out.append(text, at, length);
      at += length;
    } else {
      // Only one byte is consumed, so a valid character right after a broken one survives; ed a0
      // 80 yields three replacements.
      out += ReplacementEscape;
      ++at;
    }
  }
  out += '"';
}

}  // namespace platform::log
