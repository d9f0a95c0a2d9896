/*
 * Builds the JSON string in one pass, alternating between runs of plain ASCII, appended whole, and
 * single bytes or sequences that need a decision. Each turn of the loop that goes on moves at
 * least one byte forward, so malformed input cannot stall it.
 */
#include "platform/log/detail/json_string.hpp"

#include <cstddef>

#include "platform/text/hex.hpp"
#include "platform/text/utf8.hpp"

namespace platform::log::detail {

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
    default: out += "\\u00"; text::AppendHexByte(out, byte);
  }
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
    if (at == text.size()) break;

    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      AppendAsciiEscape(out, byte);
      ++at;
    } else if (std::size_t length = text::MultiByteSequenceLength(text, at); length > 0) {
      out.append(text, at, length);
      at += length;
    } else {
      out += ReplacementEscape;
      // Skipping just one byte keeps a valid character that follows a bad one.
      ++at;
    }
  }
  out += '"';
}

}  // namespace platform::log::detail
