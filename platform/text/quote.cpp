#include "platform/text/quote.hpp"

#include <cstdint>
#include <cstdio>

namespace platform::text {

namespace {

std::string HexEscape(const char* prefix, unsigned value, int digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%s%0*x", prefix, digits, value);
  return buffer;
}

// The escape of an ASCII byte that cannot appear as itself between quotes, or empty when it can.
std::string AsciiEscape(unsigned char byte, char quote) {
  switch (byte) {
    case '\a': return "\\a";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    case '\v': return "\\v";
    case '\\': return "\\\\";
    default: break;
  }
  if (byte == static_cast<unsigned char>(quote)) return std::string("\\") + quote;
  if (byte < 0x20 || byte == 0x7f) return HexEscape("\\x", byte, 2);
  return {};
}

// The length of the well-formed UTF-8 sequence at the start of bytes (2 to 4), or 0 when it is not one.
std::size_t Utf8SequenceLength(std::string_view bytes, std::uint32_t& codePoint) {
  auto lead = static_cast<unsigned char>(bytes[0]);
  std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 0;
  if (length == 0 || lead > 0xf4 || bytes.size() < length) return 0;
  codePoint = lead & (0x7f >> length);
  for (std::size_t i = 1; i < length; ++i) {
    auto next = static_cast<unsigned char>(bytes[i]);
    if ((next & 0xc0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (next & 0x3f);
  }
  static constexpr std::uint32_t Smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  bool wellFormed =
      codePoint >= Smallest[length] && codePoint <= 0x10ffff && (codePoint < 0xd800 || codePoint > 0xdfff);
  return wellFormed ? length : 0;
}

}  // namespace

std::string QuoteText(std::string_view text) {
  std::string quoted = "\"";
  while (!text.empty()) {
    auto byte = static_cast<unsigned char>(text[0]);
    std::size_t used = 1;
    if (byte < 0x80) {
      std::string escape = AsciiEscape(byte, '"');
      quoted += escape.empty() ? std::string(1, text[0]) : escape;
    } else if (std::uint32_t codePoint = 0; (used = Utf8SequenceLength(text, codePoint)) != 0) {
      // The C1 control characters are escaped like the ASCII ones.
      quoted += codePoint < 0xa0 ? HexEscape("\\u", codePoint, 4) : std::string(text.substr(0, used));
    } else {
      used = 1;
      quoted += HexEscape("\\x", byte, 2);
    }
    text.remove_prefix(used);
  }
  return quoted + "\"";
}

std::string QuoteLetter(char letter) {
  auto byte = static_cast<unsigned char>(letter);
  std::string escape = byte < 0x80 ? AsciiEscape(byte, '\'') : HexEscape("\\x", byte, 2);
  return "'" + (escape.empty() ? std::string(1, letter) : escape) + "'";
}

}  // namespace platform::text
