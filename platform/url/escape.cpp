#include "platform/url/escape.hpp"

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
  return IsUnreserved(c) || std::string_view("/!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

bool PercentDecode(std::string_view in, std::string& out, bool plusIsSpace) {
  out.clear();
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      if (i + 2 >= in.size()) return false;
      int hi = text::HexValue(in[i + 1]);
      int lo = text::HexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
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
      text::AppendHexByte(out, byte);
    }
  }
}

std::string EscapeUnsafeUrlBytes(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  for (unsigned char c : url) {
    if (c <= ' ' || c >= 0x7f) {
      AppendEscaped(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace platform::url
