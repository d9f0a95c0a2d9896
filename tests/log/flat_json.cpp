#include "tests/log/flat_json.hpp"

#include <cstdint>

namespace log_test {

namespace {

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::optional<std::vector<JsonMember>> object() {
    std::vector<JsonMember> members;
    if (!take('{')) return std::nullopt;
    if (take('}')) return at_end() ? std::optional(members) : std::nullopt;
    do {
      JsonMember member;
      auto key = string();
      if (!key || !take(':')) return std::nullopt;
      member.key = *key;
      if (peek() == '"') {
        auto value = string();
        if (!value) return std::nullopt;
        member.value = *value;
        member.is_string = true;
      } else {
        auto value = integer();
        if (!value) return std::nullopt;
        member.value = *value;
        member.is_string = false;
      }
      members.push_back(std::move(member));
    } while (take(','));
    if (!take('}') || !at_end()) return std::nullopt;
    return members;
  }

 private:
  bool at_end() const { return at_ == text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[at_]; }
  bool take(char c) {
    if (peek() != c || at_end()) return false;
    ++at_;
    return true;
  }

  std::optional<std::string> integer() {
    const std::size_t start = at_;
    take('-');
    while (peek() >= '0' && peek() <= '9') ++at_;
    if (at_ == start || text_[at_ - 1] == '-') return std::nullopt;
    return std::string(text_.substr(start, at_ - start));
  }

  std::optional<std::string> string() {
    if (!take('"')) return std::nullopt;
    std::string out;
    while (!at_end()) {
      const auto c = static_cast<unsigned char>(text_[at_++]);
      if (c == '"') return out;
      if (c < 0x20) return std::nullopt;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (at_end()) return std::nullopt;
      const char escape = text_[at_++];
      switch (escape) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto code_point = hex4();
          if (!code_point || (*code_point >= 0xd800 && *code_point <= 0xdfff)) return std::nullopt;
          append_utf8(out, *code_point);
          break;
        }
        default: return std::nullopt;
      }
    }
    return std::nullopt;
  }

  std::optional<std::uint32_t> hex4() {
    if (text_.size() - at_ < 4) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      value <<= 4;
      if (c >= '0' && c <= '9') value |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') value |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') value |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return std::nullopt;
    }
    return value;
  }

  static void append_utf8(std::string& out, std::uint32_t code_point) {
    if (code_point < 0x80) {
      out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
      out += static_cast<char>(0xc0 | (code_point >> 6));
      out += static_cast<char>(0x80 | (code_point & 0x3f));
    } else {
      out += static_cast<char>(0xe0 | (code_point >> 12));
      out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (code_point & 0x3f));
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<std::vector<JsonMember>> ParseFlatJsonObject(std::string_view text) { return Parser(text).object(); }

}  // namespace log_test
