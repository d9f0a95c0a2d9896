// The configuration decoder on any text, with the TOML parser compiled in: a record or an error with
// a message.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/config_decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto config = config::DecodeConfig(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!config && config.error().message().empty()) std::abort();
  return 0;
}
