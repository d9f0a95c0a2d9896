#pragma once

#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>
#include <system_error>

namespace platform::text {

// The integer that the whole text writes in decimal digits, with a leading "-" for a signed type;
// nothing for an empty text, any other character ("+" and blanks included) or a value the type cannot
// hold.
template <std::integral Integer>
std::optional<Integer> ParseDecimal(std::string_view text) {
  Integer value{};
  const char* const end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

}  // namespace platform::text
