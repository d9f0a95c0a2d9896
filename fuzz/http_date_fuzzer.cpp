// HTTP dates: any text that parses formats to the preferred form, which parses back to the same second;
// and any second the clock can hold formats to a text that parses back to it.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/http/http_date.hpp"

namespace {

using Clock = std::chrono::system_clock;
using platform::http::FormatHttpDate;
using platform::http::ParseHttpDate;

void CheckRoundTrip(Clock::time_point time, const std::string& from) {
  const std::string text = FormatHttpDate(time);
  auto again = ParseHttpDate(text);
  if (!again || *again != std::chrono::floor<std::chrono::seconds>(time)) {
    std::fprintf(stderr, "\"%s\" formats to \"%s\", which does not parse back\n", from.c_str(), text.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // Whole seconds from year 1678 to 2261, what a nanosecond clock holds.
  const auto seconds = input.ConsumeIntegralInRange<std::int64_t>(-9'200'000'000, 9'200'000'000);
  CheckRoundTrip(Clock::time_point(std::chrono::seconds(seconds)), std::to_string(seconds) + " s");
  const std::string text = input.ConsumeRemainingBytesAsString();
  auto parsed = ParseHttpDate(text);
  // Dates past the clock's range stand for its first and last time, which no text names.
  if (parsed && *parsed != Clock::time_point::min() && *parsed != Clock::time_point::max())
    CheckRoundTrip(*parsed, text);
  return 0;
}
