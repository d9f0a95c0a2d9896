#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace log_test {

struct JsonMember {
  std::string key;
  std::string value;  // a string decoded to UTF-8, or a number's text
  bool isString;
};

// Parses text that must be exactly one compact JSON object whose members are strings or integers, in
// their order. Empty when it is anything else (spaces, raw control characters, bad escapes, trailing
// bytes, an unpaired surrogate escape).
std::optional<std::vector<JsonMember>> ParseFlatJsonObject(std::string_view text);

}  // namespace log_test
