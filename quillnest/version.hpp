#pragma once

#include <string_view>

namespace quillnest {

// The version of the whole system: shown on the About page and printed by inkdrop.
inline constexpr std::string_view Version = "3.0.6";

}  // namespace quillnest
