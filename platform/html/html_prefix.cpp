#include "platform/html/html_prefix.hpp"

#include <algorithm>
#include <boost/container/small_vector.hpp>
#include <initializer_list>

#include "platform/html/detail/element_text.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/hex.hpp"
#include "platform/text/utf8.hpp"

namespace platform::html {

namespace {

constexpr std::size_t Unfinished = std::string_view::npos;

using text::EqualsIgnoringCase;
using text::IsAlphanumeric;
using text::IsAsciiWhitespace;
using text::IsContinuationByte;
using text::IsDigit;
using text::IsLetter;
using text::ToLower;

bool IsOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::ranges::find(names, name) != names.end();
}

// Elements without content or end tag.
bool IsVoid(std::string_view name) {
  return IsOneOf(name, {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "img", "input",
                        "keygen", "link", "meta", "param", "source", "track", "wbr"});
}

// Elements whose text runs up to their own end tag, whatever it holds that looks like markup.
bool HasRawText(std::string_view name) { return detail::ElementTextOf(name) != detail::ElementText::Markup; }

// Start tags before which a browser ends an open paragraph.
bool ClosesParagraph(std::string_view name) {
  return IsOneOf(name,
                 {"address", "article", "aside", "blockquote", "center",     "dd",     "details",   "dialog", "dir",
                  "div",     "dl",      "dt",    "fieldset",   "figcaption", "figure", "footer",    "form",   "h1",
                  "h2",      "h3",      "h4",    "h5",         "h6",         "header", "hgroup",    "hr",     "li",
                  "listing", "main",    "menu",  "nav",        "ol",         "p",      "plaintext", "pre",    "search",
                  "section", "summary", "table", "ul",         "xmp"});
}

// Elements that keep an implied end from reaching the elements outside them.
bool BoundsScope(std::string_view name) {
  return IsOneOf(name, {"applet", "button", "caption", "html", "marquee", "object", "table", "td", "template", "th",
                        "svg", "math"});
}

// The elements that the markup read so far leaves open, outermost first, as a browser builds them for
// the cases that matter here: explicit end tags, void elements, foreign (svg, math) self-closing tags and
// the implied ends of paragraphs, list items and definition terms.
class OpenElements {
 public:
  void start(std::string name, bool selfClosing) {
    if (inForeignContent() || name == "svg" || name == "math") {
      if (!selfClosing) names_.push_back(std::move(name));
      return;
    }
    if (ClosesParagraph(name)) closeInScope({"p"}, {});
    if (name == "li") closeInScope({"li"}, {"ol", "ul"});
    if (name == "dd" || name == "dt") closeInScope({"dd", "dt"}, {"dl"});
    if (!IsVoid(name)) names_.push_back(std::move(name));
  }

  // Closes the innermost open element of that name and those inside it; nothing when none is open.
  void end(std::string_view name) {
    const auto innermost = std::ranges::find(names_.rbegin(), names_.rend(), name);
    if (innermost != names_.rend()) names_.erase(std::next(innermost).base(), names_.end());
  }

  bool inForeignContent() const {
    return std::ranges::any_of(names_, [](const std::string& name) { return name == "svg" || name == "math"; });
  }

  std::size_t endTagsSize() const {
    std::size_t size = 0;
    for (const std::string& name : names_) size += name.size() + 3;  // "</" name ">"
    return size;
  }

  // The end tags of the open elements, innermost first.
  void appendEndTags(std::string& markup) const {
    for (auto name = names_.rbegin(); name != names_.rend(); ++name) markup.append("</").append(*name).append(">");
  }

 private:
  void closeInScope(std::initializer_list<std::string_view> closed, std::initializer_list<std::string_view> bounds) {
    for (auto element = names_.rbegin(); element != names_.rend(); ++element) {
      if (IsOneOf(*element, closed)) {
        names_.erase(std::next(element).base(), names_.end());
        return;
      }
      if (BoundsScope(*element) || IsOneOf(*element, bounds)) return;
    }
  }

  // Room for the nesting of ordinary markup without a heap allocation.
  boost::container::small_vector<std::string, 8> names_;
};

struct Token {
  enum class Kind { Text, StartTag, EndTag, Other };

  static Token Text(std::size_t end) { return Token{end, Kind::Text, {}, false}; }
  static Token Other(std::size_t end) { return Token{end, Kind::Other, {}, false}; }

  std::size_t end = Unfinished;  // one past its last byte
  Kind kind = Kind::Text;
  std::string name;  // of a tag, in lower case
  bool selfClosing = false;
};

// Reads the markup token by token as a browser's tokenizer does, and keeps the tokens that end within
// the limit.
class PrefixCutter {
 public:
  PrefixCutter(std::string_view html, std::size_t limit) : html_(html), window_(html.substr(0, limit)) {}

  std::string cut() {
    std::size_t kept = 0;
    while (kept < window_.size()) {
      Token token = next(kept);
      if (token.end == Unfinished || token.end > window_.size()) break;
      if (token.kind == Token::Kind::StartTag) open_.start(std::move(token.name), token.selfClosing);
      if (token.kind == Token::Kind::EndTag) open_.end(token.name);
      kept = token.end;
    }
    std::string prefix;
    prefix.reserve(kept + open_.endTagsSize());
    prefix.append(window_.substr(0, kept));
    open_.appendEndTags(prefix);
    return prefix;
  }

 private:
  Token next(std::size_t at) const {
    if (html_[at] == '<') return markup(at);
    if (html_[at] == '&') return Token::Text(characterReferenceEnd(at));
    return Token::Text(characterEnd(at));
  }

  // A lead byte and as many continuation bytes as it announces (fewer where the text has fewer).
  std::size_t characterEnd(std::size_t at) const {
    const auto lead = static_cast<unsigned char>(html_[at]);
    const std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : 1;
    std::size_t end = at + 1;
    while (end < html_.size() && end - at < length && IsContinuationByte(html_[end])) ++end;
    return end;
  }

  // "&name;", "&#123;" or "&#x1F600;", the semicolon optional; a "&" that starts none of them is text.
  std::size_t characterReferenceEnd(std::size_t at) const {
    std::size_t end = at + 1;
    bool (*isReferenceChar)(char) = IsAlphanumeric;
    if (end < html_.size() && html_[end] == '#') {
      ++end;
      isReferenceChar = IsDigit;
      if (end < html_.size() && (html_[end] == 'x' || html_[end] == 'X')) {
        ++end;
        isReferenceChar = text::IsHexDigit;
      }
    }
    const std::size_t first = end;
    while (end < html_.size() && isReferenceChar(html_[end])) ++end;
    if (end == first) return at + 1;
    if (end < html_.size() && html_[end] == ';') ++end;
    return end;
  }

  Token markup(std::size_t at) const {
    const std::string_view opening = html_.substr(at, 4);
    const Token text = Token::Text(at + 1);  // a "<" that starts no markup
    if (opening.size() < 2) return text;
    if (opening[1] == '!') {
      return Token::Other(opening.substr(2) == "--" ? commentEnd(at + 4) : tagCloseAfter(at + 2));
    }
    if (opening[1] == '?') return Token::Other(tagCloseAfter(at + 2));
    if (IsLetter(opening[1])) return startTag(at + 1);
    if (opening[1] != '/' || opening.size() < 3) return text;
    if (IsLetter(opening[2])) return tag(at + 2, Token::Kind::EndTag);
    if (opening[2] == '>') return Token::Other(at + 3);
    return Token::Other(tagCloseAfter(at + 2));
  }

  // One past the next ">", as bogus comments and doctypes end.
  std::size_t tagCloseAfter(std::size_t from) const {
    const std::size_t close = window_.find('>', from);
    return close == std::string_view::npos ? Unfinished : close + 1;
  }

  // From the first byte after "<!--": "<!-->" and "<!--->" are whole comments, others end at "-->" or "--!>".
  std::size_t commentEnd(std::size_t body) const {
    if (html_.substr(body, 1) == ">") return body + 1;
    if (html_.substr(body, 2) == "->") return body + 2;
    const std::size_t plain = window_.find("-->", body);
    const std::size_t banged = window_.find("--!>", body);
    if (plain == std::string_view::npos && banged == std::string_view::npos) return Unfinished;
    return plain <= banged ? plain + 3 : banged + 4;
  }

  // A start or end tag from the first byte of its name: the name, then attributes with quoted or bare
  // values, up to the ">" outside quotes.
  Token tag(std::size_t nameStart, Token::Kind kind) const {
    Token token = Token::Text(Unfinished);
    token.kind = kind;
    std::size_t at = nameStart;
    const std::size_t limit = window_.size();
    while (at < limit && !IsAsciiWhitespace(html_[at]) && html_[at] != '/' && html_[at] != '>') {
      token.name += ToLower(html_[at++]);
    }
    while (true) {
      for (; at < limit && (IsAsciiWhitespace(html_[at]) || html_[at] == '/'); ++at) {
        token.selfClosing = html_[at] == '/' && at + 1 < limit && html_[at + 1] == '>';
      }
      if (at >= limit) return Token::Text(Unfinished);
      if (html_[at] == '>') break;
      ++at;  // an attribute name may begin with "="
      while (at < limit && !IsAsciiWhitespace(html_[at]) && html_[at] != '/' && html_[at] != '>' && html_[at] != '=')
        ++at;
      while (at < limit && IsAsciiWhitespace(html_[at])) ++at;
      if (at >= limit || html_[at] != '=') continue;
      ++at;
      while (at < limit && IsAsciiWhitespace(html_[at])) ++at;
      if (at < limit && (html_[at] == '"' || html_[at] == '\'')) {
        const std::size_t close = window_.find(html_[at], at + 1);
        if (close == std::string_view::npos) return Token::Text(Unfinished);
        at = close + 1;
      } else {
        while (at < limit && !IsAsciiWhitespace(html_[at]) && html_[at] != '>') ++at;
      }
    }
    token.end = at + 1;
    return token;
  }

  // A start tag, which for a raw-text element reaches to the end of its end tag.
  Token startTag(std::size_t nameStart) const {
    Token token = tag(nameStart, Token::Kind::StartTag);
    if (token.end == Unfinished || !HasRawText(token.name) || open_.inForeignContent()) return token;
    return Token::Other(rawTextEnd(token.end, token.name));
  }

  std::size_t rawTextEnd(std::size_t from, std::string_view name) const {
    if (name == "plaintext") return Unfinished;
    for (std::size_t at = window_.find("</", from); at != std::string_view::npos; at = window_.find("</", at + 2)) {
      const std::size_t after = at + 2 + name.size();
      if (after >= html_.size() || !EqualsIgnoringCase(html_.substr(at + 2, name.size()), name)) continue;
      if (IsAsciiWhitespace(html_[after]) || html_[after] == '/' || html_[after] == '>') {
        return tag(at + 2, Token::Kind::EndTag).end;
      }
    }
    return Unfinished;
  }

  std::string_view html_;
  std::string_view window_;
  OpenElements open_;
};

}  // namespace

std::string HtmlPrefix(std::string_view html, std::size_t limit) {
  if (html.size() <= limit) return std::string(html);
  return PrefixCutter(html, limit).cut();
}

}  // namespace platform::html
