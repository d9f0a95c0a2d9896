#pragma once

#include <string>
#include <string_view>

#include "platform/errors/error.hpp"

namespace inkdrop {

// The content column's value made from the post file's bytes: the bytes unchanged, or with markdown
// the HTML converted from them. A file that is not UTF-8 is refused either way, before anything else
// happens, with the path as given and where its first bad byte lies (line and column in characters,
// from 1): "inkdrop: post file is not valid UTF-8: post.md: line 3, column 7 (byte 0xe9)".
platform::Result<std::string> PostContent(std::string file, std::string_view path, bool markdown);

}  // namespace inkdrop
