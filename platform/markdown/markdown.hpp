#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/errors/error.hpp"

namespace platform::markdown {

// The longest text converted: the converter holds no buffer of 1 GiB or more.
inline constexpr std::size_t LargestMarkdown = (std::size_t{1} << 30) - 1;

// Converts GitHub Flavored Markdown, that is CommonMark with GitHub's tables, strikethrough, autolinks
// (bare URLs, www. and e-mail addresses) and task lists, to HTML. Raw HTML in the text, and links of
// every scheme, are kept as they stand: the text is trusted. The text should be UTF-8; NUL characters
// become U+FFFD and a byte order mark at the start is dropped. A text longer than LargestMarkdown is
// refused.
Result<std::string> MarkdownToHtml(std::string_view markdown);

}  // namespace platform::markdown
