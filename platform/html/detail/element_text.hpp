#pragma once

#include <string_view>

namespace platform::html::detail {

// How a browser reads what follows an element's start tag.
enum class ElementText {
  Markup,   // tags, text and character references, as anywhere
  RawText,  // script, style, xmp, iframe, noembed, noframes, noscript, plaintext: text alone
  RcData,   // title, textarea: text and character references, but no tags
};

// The way for the element of this lower-case name. Every element but plaintext reads its raw text or
// RCDATA up to its own end tag; plaintext reads to the end of the document.
ElementText ElementTextOf(std::string_view name);

}  // namespace platform::html::detail
