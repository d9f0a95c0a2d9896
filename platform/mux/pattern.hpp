#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.hpp"

namespace platform::mux {

// One routing pattern, "[METHOD ]PATH". A PATH ending in "/" is a subtree: it matches its root and
// every path below. A PATH ending in "/{$}" matches only the path with that trailing slash. Any other
// PATH matches only itself. Paths are compared segment by segment on decoded segments.
class Pattern {
 public:
  static Result<Pattern> Parse(std::string_view text);

  const std::string& text() const noexcept { return text_; }
  // Empty when the pattern takes every method.
  const std::string& method() const noexcept { return method_; }
  bool isSubtree() const noexcept { return subtree_; }

  bool matches(std::span<const std::string> segments) const;
  // True when the pattern matches these segments as a whole, not merely as a path below its root.
  bool matchesExactly(std::span<const std::string> segments) const;
  // Of two patterns that match the same path, the one with the higher rank is the more specific.
  std::size_t rank() const noexcept;
  // Same method and the same set of paths.
  bool sameAs(const Pattern& other) const;

 private:
  std::string text_;
  std::string method_;
  // For a subtree, the segments of its root without the final empty one.
  std::vector<std::string> segments_;
  bool subtree_ = false;
};

}  // namespace platform::mux
