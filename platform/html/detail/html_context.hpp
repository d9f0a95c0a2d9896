#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "platform/html/detail/escaper.hpp"

namespace platform::html::detail {

// Where the template text read so far leaves the HTML parser of a browser: in element text, inside a
// tag, inside an attribute value of some kind, inside a comment, inside a script... Fed with the
// literal text of a template, it tells how a value inserted at that point must be escaped, or that no
// value may be inserted there.
class HtmlContext {
 public:
  // Moves past literal template text.
  void advance(std::string_view text);

  // The escaper for a value inserted here, or the reason why nothing may be inserted here.
  std::expected<Escaper, std::string> insertion() const;

  bool inElementText() const noexcept { return state_ == State::Text; }

  // Where this is, in words: "element text", "a tag", "a comment", ...
  std::string describe() const;

  friend bool operator==(const HtmlContext&, const HtmlContext&) = default;

 private:
  enum class State {
    Text,
    RcData,   // title, textarea: text without markup
    RawText,  // script, style and the like: no insertions
    AfterLt,
    AfterLtSlash,
    AfterLtBang,
    AfterLtBangDash,
    TagName,
    EndTag,
    BeforeAttrName,
    AttrName,
    AfterAttrName,
    BeforeAttrValue,
    DoubleQuoted,
    SingleQuoted,
    Unquoted,
    Comment,
    Declaration,  // <!DOCTYPE ...>, <?...>, bogus comments
  };
  enum class AttrKind { Plain, Url, Script, Style, Srcset };

  void step(char c);
  void stepText(char c);
  void stepAfterLt(char c);
  void stepTag(char c);
  void stepAttrValue(char c);
  void stepSpecialText(char c);
  void stepMarkupDeclaration(char c);
  void startAttrValue(State quoted);
  void endStartTag();
  void toText();

  State state_ = State::Text;
  std::string tag_;   // lower-case name of the start tag being read, or of the RCDATA / raw text element
  std::string attr_;  // lower-case name of the attribute being read
  AttrKind attrKind_ = AttrKind::Plain;
  bool urlQuery_ = false;       // in a URL attribute value, past its "?"
  std::size_t endMatched_ = 0;  // RCDATA / raw text: how much of "</name" has been seen
  int commentDashes_ = 0;       // a comment: dashes just seen, up to two
};

}  // namespace platform::html::detail
