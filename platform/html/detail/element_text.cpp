/*
 * Classifies an element by looking its name up in two fixed lists; a name in neither is ordinary
 * markup.
 */
#include "platform/html/detail/element_text.hpp"

#include <algorithm>
#include <array>

namespace platform::html::detail {

// The comparison is exact, so the name must come in lower case: "SCRIPT" would be taken for
// Markup.
ElementText ElementTextOf(std::string_view name) {
  constexpr std::array<std::string_view, 8> RawTextElements = {"script",  "style",    "xmp",      "iframe",
                                                               "noembed", "noframes", "noscript", "plaintext"};
  constexpr std::array<std::string_view, 2> RcDataElements = {"title", "textarea"};
  if (std::ranges::find(RawTextElements, name) != RawTextElements.end()) return ElementText::RawText;
  if (std::ranges::find(RcDataElements, name) != RcDataElements.end()) return ElementText::RcData;
  return ElementText::Markup;
}

}  // namespace platform::html::detail
