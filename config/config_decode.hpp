#pragma once

#include <string_view>

#include "config/config.hpp"
#include "platform/errors/error.hpp"

namespace config {

// Parses a TOML document and lays its values over the defaults; keys match the field names without
// regard to letter case. A decoding error names every field that failed; the record is then dropped.
platform::Result<Configuration> DecodeConfig(std::string_view toml);

}  // namespace config
