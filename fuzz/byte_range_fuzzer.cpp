// Range headers on any text and file size. The ranges given back lie inside the file, none is empty,
// none overlaps or touches another, and there are never more than the cap.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/files/detail/byte_range.hpp"

namespace {

using platform::files::detail::ByteRange;

void Check(bool holds, const char* what, const std::string& header, std::uint64_t size) {
  if (holds) return;
  std::fprintf(stderr, "%s: \"%s\" of %llu bytes\n", what, header.c_str(), static_cast<unsigned long long>(size));
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::uint64_t fileSize = input.ConsumeBool() ? input.ConsumeIntegralInRange<std::uint64_t>(0, 1000)
                                                     : input.ConsumeIntegral<std::uint64_t>();
  const std::string header = input.ConsumeRemainingBytesAsString();
  auto ranges = platform::files::detail::ParseRanges(header, fileSize);
  if (!ranges) return 0;
  Check(!ranges->empty() && ranges->size() <= platform::files::detail::MaxRanges, "count", header, fileSize);
  std::vector<ByteRange> sorted = *ranges;
  std::ranges::sort(sorted, {}, &ByteRange::start);
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const ByteRange& range = sorted[i];
    Check(range.length > 0, "empty range", header, fileSize);
    Check(range.start < fileSize && range.length <= fileSize - range.start, "outside the file", header, fileSize);
    if (i > 0) Check(sorted[i - 1].start + sorted[i - 1].length < range.start, "overlap or touch", header, fileSize);
    (void)range.contentRange(fileSize);
  }
  return 0;
}
