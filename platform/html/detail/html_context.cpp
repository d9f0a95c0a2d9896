/*
 * Follows HTML byte by byte as a state machine, so that a template parser can ask what an inserted
 * value would land in. advance feeds the bytes to step, which passes them to the handler of the
 * current state; the handlers change state_ and the tag, attribute and counter fields that go with
 * it. insertion and describe read that state without changing it. The whole position lives in
 * these fields, so a tag or an attribute may be split over several advance calls.
 */
#include "platform/html/detail/html_context.hpp"

#include <algorithm>
#include <array>

#include "platform/html/detail/element_text.hpp"
#include "platform/text/ascii.hpp"

namespace platform::html::detail {

namespace {

using text::IsAsciiWhitespace;
using text::IsLetter;
using text::ToLower;

template <std::size_t N>
bool IsOneOf(std::string_view name, const std::array<std::string_view, N>& names) {
  return std::ranges::find(names, name) != names.end();
}

// Compared with a name already in lower case and stripped of "data-"; startAttrValue adds the
// patterns that a list cannot hold.
constexpr std::array<std::string_view, 18> UrlAttributes = {
    "action", "archive",  "background", "cite",   "classid", "codebase", "data",   "formaction", "href",
    "icon",   "longdesc", "manifest",   "poster", "profile", "src",      "usemap", "ping",       "xmlns"};

}  // namespace

void HtmlContext::advance(std::string_view text) {
  for (char c : text) step(c);
}

void HtmlContext::step(char c) {
  switch (state_) {
    case State::Text: return stepText(c);
    case State::RcData:
    case State::RawText: return stepSpecialText(c);
    case State::AfterLt:
    case State::AfterLtSlash:
    case State::AfterLtBang:
    case State::AfterLtBangDash: return stepAfterLt(c);
    case State::TagName:
    case State::EndTag:
    case State::BeforeAttrName:
    case State::AttrName:
    case State::AfterAttrName:
    case State::BeforeAttrValue: return stepTag(c);
    case State::DoubleQuoted:
    case State::SingleQuoted:
    case State::Unquoted: return stepAttrValue(c);
    case State::Comment:
    case State::Declaration: return stepMarkupDeclaration(c);
  }
}

void HtmlContext::stepText(char c) {
  if (c == '<') state_ = State::AfterLt;
}

void HtmlContext::stepAfterLt(char c) {
  switch (state_) {
    case State::AfterLt:
      if (IsLetter(c)) {
        state_ = State::TagName;
        tag_.assign(1, ToLower(c));
      } else if (c == '/') {
        state_ = State::AfterLtSlash;
      } else if (c == '!') {
        state_ = State::AfterLtBang;
      } else if (c == '?') {
        state_ = State::Declaration;
      } else {
        // A lone "<" is text; the byte after it starts afresh.
        state_ = State::Text;
        // The byte may itself be a "<": in "a<<b" the second one must open the tag b.
        stepText(c);
      }
      return;
    case State::AfterLtSlash:
      state_ = IsLetter(c) ? State::EndTag : c == '>' ? State::Text : State::Declaration;
      return;
    case State::AfterLtBang:
      state_ = c == '-' ? State::AfterLtBangDash : c == '>' ? State::Text : State::Declaration;
      return;
    default:  // AfterLtBangDash
      commentDashes_ = 0;
      state_ = c == '-' ? State::Comment : c == '>' ? State::Text : State::Declaration;
      return;
  }
}

void HtmlContext::stepTag(char c) {
  if (state_ == State::EndTag) {
    if (c == '>') toText();
    return;
  }
  // Tested before the switch because ">" closes the start tag from each of the states below, even
  // right after the "=" in "<a href=>".
  if (c == '>') return endStartTag();
  switch (state_) {
    case State::TagName:
      if (IsAsciiWhitespace(c) || c == '/') {
        state_ = State::BeforeAttrName;
      } else {
        tag_.push_back(ToLower(c));
      }
      return;
    case State::BeforeAttrName:
      if (!IsAsciiWhitespace(c) && c != '/') {
        state_ = State::AttrName;
        attr_.assign(1, ToLower(c));
      }
      return;
    case State::AttrName:
      if (IsAsciiWhitespace(c)) {
        state_ = State::AfterAttrName;
      } else if (c == '/') {
        state_ = State::BeforeAttrName;
      } else if (c == '=') {
        state_ = State::BeforeAttrValue;
      } else {
        attr_.push_back(ToLower(c));
      }
      return;
    // The name is kept across blanks, since "href = x" still gives href its value; a byte other
    // than "=" or "/" begins a new attribute.
    case State::AfterAttrName:
      if (c == '=') {
        state_ = State::BeforeAttrValue;
      } else if (c == '/') {
        state_ = State::BeforeAttrName;
      } else if (!IsAsciiWhitespace(c)) {
        state_ = State::AttrName;
        attr_.assign(1, ToLower(c));
      }
      return;
    default:  // BeforeAttrValue
      if (c == '"') {
        startAttrValue(State::DoubleQuoted);
      } else if (c == '\'') {
        startAttrValue(State::SingleQuoted);
      } else if (!IsAsciiWhitespace(c)) {
        startAttrValue(State::Unquoted);
      }
      return;
  }
}

// Decides from the attribute's name what its value holds. The order matters: a name beginning with
// "on" is a script even if it also contains "url". Dropping "data-" first makes "data-href" count
// as href and "data-onclick" as onclick.
void HtmlContext::startAttrValue(State quoted) {
  std::string_view name = attr_;
  if (name.starts_with("data-")) name.remove_prefix(5);
  if (name.starts_with("on")) {
    attrKind_ = AttrKind::Script;
  } else if (name == "style") {
    attrKind_ = AttrKind::Style;
  } else if (name == "srcset") {
    // An unlisted name that merely contains "url" or "uri", such as "data-image-url", is held to
    // the URL rules too.
    attrKind_ = AttrKind::Srcset;
  } else if (IsOneOf(name, UrlAttributes) || name.starts_with("xmlns:") || name.find("url") != name.npos ||
             name.find("uri") != name.npos) {
    attrKind_ = AttrKind::Url;
  } else {
    attrKind_ = AttrKind::Plain;
  }
  urlQuery_ = false;
  state_ = quoted;
}

void HtmlContext::stepAttrValue(char c) {
  bool ends = state_ == State::DoubleQuoted   ? c == '"'
              : state_ == State::SingleQuoted ? c == '\''
                                              : IsAsciiWhitespace(c);
  // In an unquoted value ">" ends the whole tag; between quotes it is ordinary content.
  if (state_ == State::Unquoted && c == '>') {
    endStartTag();
  } else if (ends) {
    // Contexts are compared field by field, so leftovers of a finished attribute would make two
    // equal places look different.
    state_ = State::BeforeAttrName;
    attr_.clear();
    attrKind_ = AttrKind::Plain;
    urlQuery_ = false;
  } else if (c == '?' && attrKind_ == AttrKind::Url) {
    urlQuery_ = true;
  }
}

// Picks what follows the ">" from tag_. For RCDATA and raw text tag_ has to survive, because
// stepSpecialText matches the end tag against it; for ordinary elements toText drops it.
void HtmlContext::endStartTag() {
  attr_.clear();
  attrKind_ = AttrKind::Plain;
  urlQuery_ = false;
  endMatched_ = 0;
  switch (detail::ElementTextOf(tag_)) {
    case detail::ElementText::RawText: state_ = State::RawText; return;
    case detail::ElementText::RcData: state_ = State::RcData; return;
    case detail::ElementText::Markup: return toText();
  }
}

void HtmlContext::toText() {
  state_ = State::Text;
  tag_.clear();
  endMatched_ = 0;
}

// RCDATA and raw text end only at "</" + the element's own name + a blank, "/" or ">".
void HtmlContext::stepSpecialText(char c) {
  // For "title" the closer is "</title", 7 bytes, and endMatched_ counts how many of them have
  // been matched in a row.
  const std::size_t closerSize = 2 + tag_.size();
  // With the closer complete, the next byte decides: "</title>" ends the element, while the "s" of
  // "</titles>" resets the count and the text goes on. plaintext has no end tag to find.
  if (endMatched_ == closerSize && tag_ != "plaintext") {
    if (c == '>') return toText();
    if (IsAsciiWhitespace(c) || c == '/') {
      state_ = State::EndTag;
      tag_.clear();
      endMatched_ = 0;
      return;
    }
  }
  char expected = endMatched_ == 0           ? '<'
                  : endMatched_ == 1         ? '/'
                  : endMatched_ < closerSize ? tag_[endMatched_ - 2]
                                             : '\0';
  if (endMatched_ < closerSize && ToLower(c) == expected) {
    ++endMatched_;
  } else {
    // The byte that breaks a match may begin the next one: in "<</title>" the second "<" counts as
    // the first matched byte.
    endMatched_ = c == '<' ? 1 : 0;
  }
}

void HtmlContext::stepMarkupDeclaration(char c) {
  if (state_ == State::Declaration) {
    if (c == '>') toText();
    return;
  }
  if (c == '>' && commentDashes_ >= 2) {
    commentDashes_ = 0;
    return toText();
  }
  // The cap at two lets "--->" close a comment just as "-->" does, while "->" leaves it open.
  commentDashes_ = c == '-' ? std::min(commentDashes_ + 1, 2) : 0;
}

std::expected<Escaper, std::string> HtmlContext::insertion() const {
  switch (state_) {
    case State::Text: return Escaper::ElementText;
    case State::RcData:
      // After "</ti" an inserted value could complete or break the end tag, so a partial match
      // rules the insertion out.
      if (endMatched_ == 0) return Escaper::AttributeText;
      return std::unexpected("inside what may be the end tag of <" + tag_ + ">");
    case State::DoubleQuoted:
    case State::SingleQuoted:
      switch (attrKind_) {
        case AttrKind::Plain: return Escaper::AttributeText;
        case AttrKind::Url:
          // Before the "?" a value could choose the scheme or the host, which escaping as text
          // does not prevent. In "/find?q=" the value comes after it and is percent-encoded.
          if (urlQuery_) return Escaper::UrlQuery;
          return std::unexpected("in the URL attribute " + attr_ + " before its \"?\"");
        // Reached for the script, style and srcset kinds, whose contents have a syntax of their
        // own that neither escaper covers.
        default: return std::unexpected("in the attribute " + attr_ + ", which holds " + describe());
      }
    default: return std::unexpected("in " + describe());
  }
}

std::string HtmlContext::describe() const {
  switch (state_) {
    case State::Text: return "element text";
    case State::RcData: return "the text of <" + tag_ + ">";
    case State::RawText: return "the content of <" + tag_ + ">";
    case State::AfterLt:
    case State::AfterLtSlash:
    case State::AfterLtBang:
    case State::AfterLtBangDash: return "the start of a tag, right after \"<\"";
    case State::TagName:
    case State::EndTag: return "a tag name";
    case State::BeforeAttrName:
    case State::AfterAttrName: return "a tag, outside any attribute";
    case State::AttrName: return "an attribute name";
    case State::BeforeAttrValue:
    case State::Unquoted: return "an unquoted attribute value";
    case State::DoubleQuoted:
    case State::SingleQuoted:
      switch (attrKind_) {
        case AttrKind::Script: return "a script";
        case AttrKind::Style: return "a style sheet";
        case AttrKind::Srcset: return "a list of image URLs";
        default: return "the value of the attribute " + attr_;
      }
    case State::Comment: return "a comment";
    case State::Declaration: return "a markup declaration";
  }
  // The switch names each State and has no default, so a compiler can warn when a new one is left
  // out; this line satisfies the return type.
  return "an unknown place";
}

}  // namespace platform::html::detail
