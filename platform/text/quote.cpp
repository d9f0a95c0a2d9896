#include "platform/text/quote.hpp"

#include <cstdio>

#include "platform/text/utf8.hpp"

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

}  // namespace

std::string QuoteText(std::string_view text) {
  std::string quoted = "\"";
  while (!text.empty()) {
    auto byte = static_cast<unsigned char>(text[0]);
    std::size_t used = 1;
    if (byte < 0x80) {
      std::string escape = AsciiEscape(byte, '"');
      quoted += escape.empty() ? std::string(1, text[0]) : escape;
    } else if ((used = MultiByteSequenceLength(text, 0)) != 0) {
      // The C1 control characters, U+0080 to U+009F (C2 80 to C2 9F), are escaped like the ASCII ones.
      auto second = static_cast<unsigned char>(text[1]);
      quoted += byte == 0xc2 && second < 0xa0 ? HexEscape("\\u", second, 4) : std::string(text.substr(0, used));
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
