// inkdrop's date reader on any text: a date or an error with a message, and a date is always midnight
// UTC of its day.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "cmd/inkdrop/parse_time.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto time = inkdrop::parseTime(text);
  if (!time) {
    if (time.error().message().empty()) std::abort();
    return 0;
  }
  if (time->time_since_epoch() % std::chrono::days(1) != std::chrono::seconds(0)) {
    std::fprintf(stderr, "\"%.*s\" is not midnight\n", static_cast<int>(text.size()), text.data());
    std::abort();
  }
  return 0;
}
