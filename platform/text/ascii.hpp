#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace platform::text {

// ASCII character classes, case and blanks, the same in every C locale. A byte above 0x7f is in no
// class and has no case.

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool IsAlphanumeric(char c) { return IsLetter(c) || IsDigit(c); }

// Two kinds of blank, told apart by what they let through:
// space and tab, HTTP's optional whitespace (and C's isblank);
constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// space, tab, line feed, form feed and carriage return, the whitespace of HTML and of MIME sniffing
// (unlike isspace, not the vertical tab).
constexpr bool IsAsciiWhitespace(char c) { return IsBlank(c) || c == '\n' || c == '\f' || c == '\r'; }

// A character of an HTTP token (a method, a field name, a transfer coding): tchar.
constexpr bool IsTokenChar(char c) {
  return IsAlphanumeric(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}
// One or more token characters.
constexpr bool IsToken(std::string_view text) { return !text.empty() && std::ranges::all_of(text, IsTokenChar); }

constexpr char ToLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
inline std::string ToLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = ToLower(c);
  return lower;
}

constexpr bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) { return ToLower(x) == ToLower(y); });
}

// The text without the blanks (IsBlank) at its ends.
constexpr std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}
constexpr std::string_view TrimLeadingBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}
// The text from its first byte that is not IsAsciiWhitespace.
constexpr std::string_view TrimLeadingAsciiWhitespace(std::string_view text) {
  while (!text.empty() && IsAsciiWhitespace(text.front())) text.remove_prefix(1);
  return text;
}

}  // namespace platform::text
