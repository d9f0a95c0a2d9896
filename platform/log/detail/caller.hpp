#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::log::detail {

// The short form of a source position: the path from just after its second-to-last "/" (so the last
// directory, "/", the file name), then ":" and the line. A path with fewer than two "/" is kept whole.
std::string ShortCaller(std::string_view path, std::uint_least32_t line);

}  // namespace platform::log::detail
