/*
 * Turns a severity into its lowercase name; a value that matches no enumerator is named "error".
 */
#include "platform/log/level.hpp"

namespace platform::log {

std::string_view LevelName(Level level) noexcept {
  switch (level) {
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warn: return "warn";
    case Level::Error: return "error";
  }
  return "error";
}

}  // namespace platform::log
