/*
 * Decodes percent escapes and writes them under three rules that differ in the bytes they let
 * through: those of a path, those of a query value, and printable ASCII for a URL that is already
 * put together.
 */
#include "platform/url/escape.hpp"

#include <algorithm>

#include "platform/text/ascii.hpp"
#include "platform/text/hex.hpp"

namespace platform::url {

namespace {

void AppendEscaped(std::string& out, unsigned char c) {
  out += '%';
  text::AppendHexByte(out, c, text::HexCase::Upper);
}

bool IsUnreserved(unsigned char c) {
  return text::IsAlphanumeric(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool AllowedInPath(unsigned char c) {
  // "%" is not in the set, so EscapePath turns "%20" into "%2520"; its input must be decoded
  // already.
  return IsUnreserved(c) || std::string_view("/!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

bool PercentDecode(std::string_view in, std::string& out, bool plusIsSpace) {
  // Whatever out held is lost, even when decoding fails; a failure leaves the part decoded so far.
  out.clear();
  out.reserve(in.size());
  auto special = [plusIsSpace](char c) { return c == '%' || (c == '+' && plusIsSpace); };
  while (!in.empty()) {
    // The bytes up to the next escape or plus go over as one piece.
    const std::size_t plain = static_cast<std::size_t>(std::ranges::find_if(in, special) - in.begin());
    out.append(in.substr(0, plain));
    in.remove_prefix(plain);
    if (in.empty()) break;
    // "+" stops the search only when plusIsSpace is set; otherwise it was copied with the plain
    // bytes.
    if (in.front() == '+') {
      out += ' ';
      in.remove_prefix(1);
      continue;
    }
    // An escape takes three bytes, so "%" or "%4" at the end is malformed.
    if (in.size() < 3) return false;
    const int hi = text::HexValue(in[1]);
    const int lo = text::HexValue(in[2]);
    if (hi < 0 || lo < 0) return false;
    // "%2F" gives 2 * 16 + 15 = 47, a "/".
    out += static_cast<char>(hi * 16 + lo);
    in.remove_prefix(3);
  }
  return true;
}

std::string EscapePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    if (AllowedInPath(c)) {
      out += static_cast<char>(c);
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

void AppendQueryEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (IsUnreserved(byte)) {
      out.push_back(c);
    } else {
      out.push_back('%');
      // A blank becomes "%20" here, not "+".
      text::AppendHexByte(out, byte);
    }
  }
}

std::string EscapeUnsafeUrlBytes(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  for (unsigned char c : url) {
    // "%" passes, so existing escapes are not doubled: "/a b%20" becomes "/a%20b%20".
    if (c <= ' ' || c >= 0x7f) {
      AppendEscaped(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace platform::url
