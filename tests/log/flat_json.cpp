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
    if (take('}')) return atEnd() ? std::optional(members) : std::nullopt;
    do {
      JsonMember member;
      auto key = string();
      if (!key || !take(':')) return std::nullopt;
      member.key = *key;
      if (peek() == '"') {
        auto value = string();
        if (!value) return std::nullopt;
        member.value = *value;
        member.isString = true;
      } else {
        auto value = integer();
        if (!value) return std::nullopt;
        member.value = *value;
        member.isString = false;
      }
      members.push_back(std::move(member));
    } while (take(','));
    if (!take('}') || !atEnd()) return std::nullopt;
    return members;
  }

 private:
  bool atEnd() const { return at_ == text_.size(); }
  char peek() const { return atEnd() ? '\0' : text_[at_]; }
  bool take(char c) {
    if (peek() != c || atEnd()) return false;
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
    while (!atEnd()) {
      const auto c = static_cast<unsigned char>(text_[at_++]);
      if (c == '"') return out;
      if (c < 0x20) return std::nullopt;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (atEnd()) return std::nullopt;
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
          auto codePoint = hex4();
          if (!codePoint || (*codePoint >= 0xd800 && *codePoint <= 0xdfff)) return std::nullopt;
          AppendUtf8(out, *codePoint);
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
      if (c >= '0' && c <= '9')
        value |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        value |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        value |= static_cast<std::uint32_t>(c - 'A' + 10);
      else
        return std::nullopt;
    }
    return value;
  }

  static void AppendUtf8(std::string& out, std::uint32_t codePoint) {
    if (codePoint < 0x80) {
      out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
      out += static_cast<char>(0xc0 | (codePoint >> 6));
      out += static_cast<char>(0x80 | (codePoint & 0x3f));
    } else {
      out += static_cast<char>(0xe0 | (codePoint >> 12));
      out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (codePoint & 0x3f));
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<std::vector<JsonMember>> ParseFlatJsonObject(std::string_view text) { return Parser(text).object(); }

}  // namespace log_test
