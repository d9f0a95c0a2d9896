#include "platform/http/entity_tag.hpp"

#include <cstdint>
#include <optional>

#include "platform/text/ascii.hpp"
#include "platform/text/hex.hpp"

namespace platform::http {

namespace {

using text::TrimLeadingBlanks;

struct EntityTag {
  bool weak = false;
  std::string_view quoted;  // the opaque part with its quotes
};

// Any visible character but the quote, and any byte above ASCII.
bool IsTagCharacter(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte == 0x21 || (byte >= 0x23 && byte != 0x7F);
}

// Reads one entity tag from the front of the text and moves past it.
std::optional<EntityTag> ReadTag(std::string_view& text) {
  EntityTag tag;
  if (text.starts_with("W/")) {
    tag.weak = true;
    text.remove_prefix(2);
  }
  if (!text.starts_with('"')) return std::nullopt;
  std::size_t end = 1;
  while (end < text.size() && IsTagCharacter(text[end])) ++end;
  if (end == text.size() || text[end] != '"') return std::nullopt;
  tag.quoted = text.substr(0, end + 1);
  text.remove_prefix(end + 1);
  return tag;
}

// The whole text as one entity tag, blanks around it allowed.
std::optional<EntityTag> WholeTag(std::string_view text) {
  text = TrimLeadingBlanks(text);
  std::optional<EntityTag> tag = ReadTag(text);
  text = TrimLeadingBlanks(text);
  if (!text.empty()) return std::nullopt;
  return tag;
}

bool Matches(const EntityTag& a, const EntityTag& b, TagComparison comparison) {
  if (comparison == TagComparison::Strong && (a.weak || b.weak)) return false;
  return a.quoted == b.quoted;
}

// Moves past the blanks and the comma that end a list element; false when something else follows it.
bool EndOfElement(std::string_view& list) {
  list = TrimLeadingBlanks(list);
  if (list.empty()) return true;
  if (list.front() != ',') return false;
  list.remove_prefix(1);
  return true;
}

}  // namespace

bool ListMatches(std::string_view list, std::string_view tag, TagComparison comparison) {
  const std::optional<EntityTag> current = WholeTag(tag);
  if (!current) return false;
  for (;;) {
    list = TrimLeadingBlanks(list);
    if (list.empty()) return false;
    if (list.front() == ',') {
      list.remove_prefix(1);
      continue;
    }
    if (list.front() == '*') {
      list.remove_prefix(1);
      return EndOfElement(list);
    }
    std::optional<EntityTag> listed = ReadTag(list);
    if (!listed) return false;
    if (Matches(*listed, *current, comparison)) return true;
    if (!EndOfElement(list)) return false;
  }
}

bool FieldMatches(const Headers& headers, std::string_view field, std::string_view tag, TagComparison comparison) {
  for (const auto& [name, value] : headers.fields()) {
    if (EqualsIgnoringCase(name, field) && ListMatches(value, tag, comparison)) return true;
  }
  return false;
}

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

bool IsStrongMatch(std::string_view value, std::string_view tag) {
  const std::optional<EntityTag> given = WholeTag(value);
  const std::optional<EntityTag> current = WholeTag(tag);
  return given && current && Matches(*given, *current, TagComparison::Strong);
}

}  // namespace platform::http
