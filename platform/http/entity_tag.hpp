#pragma once

#include <string_view>

#include "platform/http/headers.hpp"

namespace platform::http {

// How two entity tags ("\"v1\"", weak "W/\"v1\"") are compared: strongly, when both are strong and their
// quoted texts are the same (what If-Match and If-Range ask); weakly, when their quoted texts are the same
// whatever their weakness (what If-None-Match asks).
enum class TagComparison { Strong, Weak };

// Whether a list of entity tags, as If-Match and If-None-Match carry it, is "*" or names `tag`. Blanks
// around the elements and empty elements are allowed; a malformed element ends the list, and only the
// tags before it count.
bool ListMatches(std::string_view list, std::string_view tag, TagComparison comparison);

// ListMatches over every line of the field: a field sent on several lines is one list.
bool FieldMatches(const Headers& headers, std::string_view field, std::string_view tag, TagComparison comparison);

// Whether an If-Range value is an entity tag that matches `tag` strongly (a date never does).
bool IsStrongMatch(std::string_view value, std::string_view tag);

}  // namespace platform::http
