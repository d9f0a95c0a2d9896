#pragma once

#include <cstdint>
#include <string>

#include "platform/errors/error.hpp"

namespace config {

// The settings of both programs, read from "quillnest.toml"; read-only once loaded.
struct Configuration {
  std::string ListenAddr = "127.0.0.1:9001";
  std::int64_t ExitWait = 15;  // whole seconds
  std::string DBType = "postgres";
  std::string DBConnect;  // a libpq connection string; what it leaves out comes from the PG* variables
  std::string LogLevel = "info";
  std::string Files = "public";
};

// Finds "quillnest.toml" (first in $QUILLNEST_HOME/etc, or /usr/local/etc when the variable is unset,
// then in the working directory), reads it and lays its values over the defaults.
platform::Result<Configuration> NewConfig();

// Returned when $QUILLNEST_HOME names something other than a directory; tell it with is().
const platform::Error& ErrBadHomeDir();

}  // namespace config
