#pragma once

namespace platform::html::detail {

// How an inserted value is escaped, chosen by where it lands in the template.
enum class Escaper {
  ElementText,    // between tags: text escaped, trusted HTML copied unchanged
  AttributeText,  // a quoted attribute value or RCDATA (title, textarea): everything escaped as text
  UrlQuery,       // a URL attribute after its "?": percent-encoded
};

}  // namespace platform::html::detail
