#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

namespace platform::log {

// One key/value member of a log event. Text is written as a JSON string, integers as JSON numbers.
// Both views must outlive the logging call only.
struct Field {
  using Value = std::variant<std::string_view, std::int64_t, std::uint64_t>;

  std::string_view key;
  Value value;
};

}  // namespace platform::log
