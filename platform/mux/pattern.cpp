/*
 * Turns the text of a pattern into a method and decoded path segments, then compares those with a
 * request's segments. Parse does the checking up front, so the later calls only compare. A subtree
 * is held without its final empty segment and marked by a flag, and the matching and ranking rest
 * on that difference.
 */
#include "platform/mux/pattern.hpp"

#include <algorithm>
#include <limits>

#include "platform/text/ascii.hpp"
#include "platform/url/clean_path.hpp"
#include "platform/url/escape.hpp"

namespace platform::mux {

namespace {

std::unexpected<Error> BadPattern(std::string_view text, std::string_view why) {
  return Fail("pattern \"" + std::string(text) + "\": " + std::string(why));
}

}  // namespace

Result<Pattern> Pattern::Parse(std::string_view text) {
  Pattern pattern;
  pattern.text_ = std::string(text);
  std::string_view path = text;
  if (std::size_t blank = text.find_first_of(" \t"); blank != std::string_view::npos) {
    pattern.method_ = std::string(text.substr(0, blank));
    if (!text::IsToken(pattern.method_)) return BadPattern(text, "the method is not a token");
    path = text::TrimLeadingBlanks(text.substr(blank));
  }
  if (!path.starts_with('/')) return BadPattern(text, "the path must begin with \"/\"");
  bool endsAnchored = path.ends_with("/{$}");
  // Only "{$}" goes and the slash stays, so "/a/{$}" keeps a final empty segment. This must come
  // before the check for braces.
  if (endsAnchored) path.remove_suffix(3);
  if (path.find_first_of("{}") != std::string_view::npos) return BadPattern(text, "wildcards are not supported");
  pattern.subtree_ = !endsAnchored && path.ends_with('/');
  if (url::CleanPath(path) != path) return BadPattern(text, "the path is not in its clean form");
  url::Segments raw = url::SplitSegments(path);
  if (pattern.subtree_) raw.pop_back();
  for (std::string_view segment : raw) {
    std::string decoded;
    if (!url::PercentDecode(segment, decoded, false)) return BadPattern(text, "malformed escape");
    pattern.segments_.push_back(std::move(decoded));
  }
  return pattern;
}

bool Pattern::matches(std::span<const std::string> segments) const {
  if (!subtree_) return std::ranges::equal(segments, segments_);
  // "/a/" is held as the one segment "a": it takes "/a/" ("a", "") and "/a/b", but not "/a". The
  // size test also keeps std::equal within the request's segments.
  return segments.size() > segments_.size() && std::equal(segments_.begin(), segments_.end(), segments.begin());
}

bool Pattern::matchesExactly(std::span<const std::string> segments) const {
  if (!subtree_) return matches(segments);
  return segments.size() == segments_.size() + 1 && segments.back().empty() && matches(segments);
}

std::size_t Pattern::rank() const noexcept {
  return subtree_ ? segments_.size() : std::numeric_limits<std::size_t>::max();
}

bool Pattern::sameAs(const Pattern& other) const {
  // The text is not compared: "/a%62" and "/ab" are the same pattern.
  return method_ == other.method_ && subtree_ == other.subtree_ && segments_ == other.segments_;
}

}  // namespace platform::mux
