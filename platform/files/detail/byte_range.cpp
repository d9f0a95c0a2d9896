/*
 * Turns a Range header into byte spans that can be read from a file of known size. Each
 * comma-separated item is parsed and clipped by itself, and the spans that touch the file go on to
 * merging, tagged with their place in the header. Merging sorts by start, joins neighbours, then
 * sorts back by that tag. The first malformed item ends the parse, even when earlier items were
 * good.
 */
#include "platform/files/detail/byte_range.hpp"

#include <algorithm>
#include <optional>

#include "platform/text/ascii.hpp"
#include "platform/text/decimal.hpp"

namespace platform::files::detail {

namespace {

using text::TrimBlanks;

std::optional<std::uint64_t> ParseNumber(std::string_view digits) { return text::ParseDecimal<std::uint64_t>(digits); }

// One "first-last", "first-" or "-suffix"; nothing for a range past the end of the file.
std::expected<std::optional<ByteRange>, RangeProblem> ParseOneRange(std::string_view item, std::uint64_t size) {
  std::size_t dash = item.find('-');
  if (dash == std::string_view::npos) return std::unexpected(RangeProblem::Malformed);
  std::string_view first = TrimBlanks(item.substr(0, dash));
  std::string_view last = TrimBlanks(item.substr(dash + 1));
  if (first.empty()) {
    std::optional<std::uint64_t> suffix = ParseNumber(last);
    if (!suffix) return std::unexpected(RangeProblem::Malformed);
    // "-0", or a suffix of an empty file, is well formed but selects no bytes.
    if (*suffix == 0 || size == 0) return std::nullopt;
    std::uint64_t length = std::min(*suffix, size);
    return ByteRange{size - length, length};
  }
  std::optional<std::uint64_t> start = ParseNumber(first);
  // For an empty file size - 1 wraps to the largest value; the start check below returns before
  // that value is used.
  std::optional<std::uint64_t> end = last.empty() ? std::optional<std::uint64_t>(size - 1) : ParseNumber(last);
  // With an open end, "500-" of 100 bytes gives end 99 before start 500; that is a range past the
  // file, not a malformed one, hence the test of last.
  if (!start || !end || (!last.empty() && *end < *start)) return std::unexpected(RangeProblem::Malformed);
  if (*start >= size) return std::nullopt;
  std::uint64_t clipped = std::min(*end, size - 1);
  return ByteRange{*start, clipped - *start + 1};
}

// A range with the place in the header of the first range it stands for.
struct AskedRange {
  ByteRange range;
  std::size_t firstAsked;
};

std::uint64_t EndOf(const ByteRange& range) { return range.start + range.length; }

std::vector<ByteRange> MergeOverlapping(std::vector<AskedRange> asked) {
  std::ranges::sort(asked, {}, [](const AskedRange& a) { return a.range.start; });
  std::vector<AskedRange> merged;
  for (const AskedRange& next : asked) {
    // EndOf is one past the last byte, so 0-99 and 100-199 meet at 100 and are joined.
    if (merged.empty() || next.range.start > EndOf(merged.back().range)) {
      merged.push_back(next);
      continue;
    }
    AskedRange& last = merged.back();
    // The maximum matters when next lies inside last: 10-19 must not shorten 0-99.
    last.range.length = std::max(EndOf(last.range), EndOf(next.range)) - last.range.start;
    last.firstAsked = std::min(last.firstAsked, next.firstAsked);
  }
  // "500-599,0-9,590-700" of a large file becomes 500-700, then 0-9.
  std::ranges::sort(merged, {}, &AskedRange::firstAsked);
  std::vector<ByteRange> ranges;
  ranges.reserve(merged.size());
  for (const AskedRange& range : merged) ranges.push_back(range.range);
  return ranges;
}

}  // namespace

std::string ByteRange::contentRange(std::uint64_t size) const {
  return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" + std::to_string(size);
}

std::expected<std::vector<ByteRange>, RangeProblem> ParseRanges(std::string_view header, std::uint64_t size) {
  constexpr std::string_view Unit = "bytes=";
  if (!header.starts_with(Unit)) return std::unexpected(RangeProblem::Malformed);
  std::string_view rest = header.substr(Unit.size());
  std::vector<AskedRange> ranges;
  std::size_t asked = 0;
  // The second condition lets an empty list enter once, so that "bytes=" is refused as malformed.
  while (!rest.empty() || asked == 0) {
    std::size_t comma = rest.find(',');
    std::string_view item = TrimBlanks(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    if (item.empty()) {
      if (rest.empty() && asked == 0) return std::unexpected(RangeProblem::Malformed);
      continue;
    }
    // Ranges past the end count too, though they are dropped below.
    if (++asked > MaxRanges) return std::unexpected(RangeProblem::TooMany);
    auto range = ParseOneRange(item, size);
    if (!range) return std::unexpected(range.error());
    if (*range) ranges.push_back(AskedRange{**range, asked});
  }
  if (ranges.empty()) return std::unexpected(RangeProblem::Unsatisfiable);
  return MergeOverlapping(std::move(ranges));
}

}  // namespace platform::files::detail
