#pragma once

#include <string>
#include <string_view>

#include "platform/http/headers.hpp"

namespace platform::http {

// A strong entity tag for a representation made of these bytes: their 64-bit FNV-1a hash as sixteen
// lower-case hexadecimal digits between double quotes. Equal bytes give equal tags; any change to them
// gives another tag but by a rare accident.
std::string StrongEntityTag(std::string_view bytes);

// Whether the If-None-Match fields of a request name the representation with this entity tag, so that
// a GET or HEAD of it is answered 304: a field "*", or a list element equal to the tag by the weak
// comparison (a "W/" in front of either is disregarded). Several fields count as one list. When a field
// is neither "*" nor a well-formed list of entity tags, the condition is disregarded: nothing is named,
// and the whole representation is sent.
bool IfNoneMatchNames(const Headers& headers, std::string_view entityTag);

}  // namespace platform::http
