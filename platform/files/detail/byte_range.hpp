#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace platform::files::detail {

// One satisfiable range of a file's bytes.
struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t length = 0;

  // "bytes 0-99/1000"
  std::string contentRange(std::uint64_t size) const;
};

enum class RangeProblem {
  Malformed,      // not a byte-range header HTTP allows: answer as if it were absent
  Unsatisfiable,  // well formed, but no range touches the file
  TooMany,        // more than MaxRanges ranges asked: answer with the whole file
};

// More ranges in one header than any reader of a file needs; a client asking for more is answered with
// the whole file, so that many small ranges cannot multiply the work of one request.
inline constexpr std::size_t MaxRanges = 100;

// The ranges a "Range" header asks of a file of this size, clipped to the file. Ranges that overlap or
// touch are merged into one, which takes the place of the first of them, so no byte is sent twice; the
// rest keep the order asked.
std::expected<std::vector<ByteRange>, RangeProblem> ParseRanges(std::string_view header, std::uint64_t size);

}  // namespace platform::files::detail
