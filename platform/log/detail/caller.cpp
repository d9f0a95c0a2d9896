/*
 * Finds the last two "/" by searching backwards, then appends the line number.
 */
#include "platform/log/detail/caller.hpp"

namespace platform::log::detail {

std::string ShortCaller(std::string_view path, std::uint_least32_t line) {
  // With last at 0, last - 1 would wrap round and find the same "/" again.
  if (const auto last = path.rfind('/'); last != std::string_view::npos && last > 0) {
    if (const auto beforeLast = path.rfind('/', last - 1); beforeLast != std::string_view::npos) {
      path.remove_prefix(beforeLast + 1);
    }
  }
  std::string caller(path);
  caller += ':';
  caller += std::to_string(line);
  return caller;
}

}  // namespace platform::log::detail
