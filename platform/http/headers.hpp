#pragma once

#include <boost/container/small_vector.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/text/ascii.hpp"

namespace platform::http {

// Header fields in the order they were added; names compare without regard to case.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // The first value of the field, if present.
  std::optional<std::string_view> get(std::string_view name) const;
  bool has(std::string_view name) const { return get(name).has_value(); }
  // Replaces every value of the field with this one.
  void set(std::string_view name, std::string_view value);
  void add(std::string_view name, std::string_view value);
  void erase(std::string_view name);
  // Removes every field; their storage is kept for the fields added next.
  void clear() noexcept { used_ = 0; }

  std::span<const Field> fields() const noexcept { return {fields_.data(), used_}; }
  bool empty() const noexcept { return used_ == 0; }

  friend bool operator==(const Headers& a, const Headers& b);

 private:
  // A request or an answer seldom has more fields than this; they then take no allocation of their own.
  // Only the first used_ are fields; those after them are spare storage for the next ones added.
  boost::container::small_vector<Field, 8> fields_;
  std::size_t used_ = 0;
};

using text::EqualsIgnoringCase;

}  // namespace platform::http
