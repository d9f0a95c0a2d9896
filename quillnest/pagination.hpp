#pragma once

#include <cstdint>
#include <string_view>

#include "platform/errors/error.hpp"
#include "posts/post.hpp"

namespace quillnest {

// A listing's page number: an optional "+" or "-", then one or more ASCII digits (leading zeros
// allowed), within the signed 64-bit range; nothing else.
platform::Result<std::int64_t> ParsePageNumber(std::string_view text);

// The pagination links of page `page` of `lastPage` pages. Only equality with 1 and with the last page
// is tested, so pages outside 1..lastPage get links like any other page.
posts::PostPage BuildPostPage(std::int64_t page, std::int64_t lastPage);

}  // namespace quillnest
