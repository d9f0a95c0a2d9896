#include "platform/http/entity_tag.hpp"

#include <cstdint>
#include <optional>

#include "platform/text/hex.hpp"

namespace platform::http {

namespace {

// The tag without the weakness indicator: the quoted opaque tag that the weak comparison compares.
std::string_view OpaqueTag(std::string_view entityTag) {
  if (entityTag.starts_with("W/")) entityTag.remove_prefix(2);
  return entityTag;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Any visible character but the double quote, or a byte of obs-text.
bool IsEntityTagCharacter(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte == 0x21 || (byte >= 0x23 && byte != 0x7f);
}

// The quoted opaque tag of the entity tag at the front of text, consumed with its "W/"; nothing when
// none is there.
std::optional<std::string_view> TakeEntityTag(std::string_view& text) {
  std::string_view rest = text;
  if (rest.starts_with("W/")) rest.remove_prefix(2);
  if (!rest.starts_with('"')) return std::nullopt;
  std::size_t close = 1;
  while (close < rest.size() && IsEntityTagCharacter(rest[close])) ++close;
  if (close == rest.size() || rest[close] != '"') return std::nullopt;
  std::string_view opaque = rest.substr(0, close + 1);
  text = rest.substr(close + 1);
  return opaque;
}

// One field value: "*" is named as any tag; otherwise a comma-separated list of entity tags, where
// empty elements are allowed. Nothing when the value is neither.
std::optional<bool> FieldNames(std::string_view value, std::string_view opaqueTag) {
  value = TrimBlanks(value);
  if (value == "*") return true;
  bool named = false;
  while (!value.empty()) {
    if (value.front() == ',' || IsBlank(value.front())) {
      value.remove_prefix(1);
      continue;
    }
    std::optional<std::string_view> element = TakeEntityTag(value);
    if (!element) return std::nullopt;
    named = named || *element == opaqueTag;
    value = TrimBlanks(value);
    if (!value.empty() && value.front() != ',') return std::nullopt;
  }
  return named;
}

}  // namespace

std::string StrongEntityTag(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325;
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3;
  }
  std::string tag = "\"";
  for (int shift = 60; shift >= 0; shift -= 4) tag += text::HexDigit(static_cast<unsigned>(hash >> shift));
  return tag + "\"";
}

bool IfNoneMatchNames(const Headers& headers, std::string_view entityTag) {
  const std::string_view opaqueTag = OpaqueTag(entityTag);
  bool named = false;
  for (const auto& [name, value] : headers.fields()) {
    if (!EqualsIgnoringCase(name, "If-None-Match")) continue;
    std::optional<bool> fieldNames = FieldNames(value, opaqueTag);
    if (!fieldNames) return false;
    named = named || *fieldNames;
  }
  return named;
}

}  // namespace platform::http
