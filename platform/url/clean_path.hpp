#pragma once

#include <boost/container/small_vector.hpp>
#include <string>
#include <string_view>

namespace platform::url {

// The canonical form of a URL path: rooted, repeated slashes collapsed, "." segments dropped, each ".."
// removing the segment before it (never climbing above the root), a trailing slash kept.
std::string CleanPath(std::string_view path);
// Whether the path is its own clean form, found without building that form.
bool IsCleanPath(std::string_view path);
// The clean form as a view: the path itself where it is clean, else CleanPath's result, kept in storage.
std::string_view CleanPathView(std::string_view path, std::string& storage);

// Segments of a path; a usual path has no more than fit in place.
using Segments = boost::container::small_vector<std::string_view, 8>;

// The segments between the slashes of a rooted path: "/a/b" gives {"a", "b"}, "/a/" gives {"a", ""},
// "/" gives {""}.
Segments SplitSegments(std::string_view path);

}  // namespace platform::url
