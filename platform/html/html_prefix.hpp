#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::html {

// The first limit bytes of an HTML fragment, made safe to insert into a page: markup of limit bytes or
// fewer is returned whole and unchanged. Longer markup is cut after at most limit bytes, never inside a
// UTF-8 character, a tag, a comment or a character reference (the cut moves back to just before it) nor
// inside the text of an element whose text is not markup (script, style, textarea, title and their
// kind; the cut moves back to before its start tag). The end tags of the elements that the kept bytes
// leave open follow them, innermost first. A cut inside plain text with no element open gives exactly
// the first limit bytes.
std::string HtmlPrefix(std::string_view html, std::size_t limit);

}  // namespace platform::html
