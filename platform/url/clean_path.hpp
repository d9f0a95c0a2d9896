#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::url {

// The canonical form of a URL path: rooted, repeated slashes collapsed, "." segments dropped, each ".."
// removing the segment before it (never climbing above the root), a trailing slash kept.
std::string CleanPath(std::string_view path);

// The segments between the slashes of a rooted path: "/a/b" gives {"a", "b"}, "/a/" gives {"a", ""},
// "/" gives {""}.
std::vector<std::string_view> SplitSegments(std::string_view path);

}  // namespace platform::url
