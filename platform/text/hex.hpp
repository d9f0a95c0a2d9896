#pragma once

#include <string>

namespace platform::text {

// Hexadecimal digits, written and read.

enum class HexCase { Lower, Upper };

// The digit for the low four bits of value.
constexpr char HexDigit(unsigned value, HexCase letters = HexCase::Lower) {
  constexpr char Digits[] = "0123456789abcdef";
  const char digit = Digits[value & 0x0f];
  return letters == HexCase::Upper && digit >= 'a' ? static_cast<char>(digit - 'a' + 'A') : digit;
}

// Appends byte as two digits, the high four bits first.
inline void AppendHexByte(std::string& out, unsigned char byte, HexCase letters = HexCase::Lower) {
  out += HexDigit(byte >> 4, letters);
  out += HexDigit(byte, letters);
}

// The value of a digit of either case, or -1 for any other character.
constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr bool IsHexDigit(char c) { return HexValue(c) >= 0; }

}  // namespace platform::text
