#pragma once

#include <concepts>
#include <source_location>
#include <string_view>

namespace platform::log {

// The message text of a log event together with the source position of the statement that logs it.
// Built implicitly from the text at the call site, so the default argument records the caller's own
// file and line.
struct Message {
  template <class Text>
    requires std::convertible_to<const Text&, std::string_view>
  Message(const Text& messageText, std::source_location callSite = std::source_location::current()) noexcept
      : text(messageText), where(callSite) {}

  std::string_view text;
  std::source_location where;
};

}  // namespace platform::log
