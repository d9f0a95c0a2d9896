#pragma once

#include <string_view>

namespace platform::log {

// The severity of a log event, lowest first. A logger writes the events at or above its threshold.
enum class Level : int { Debug, Info, Warn, Error };

// The name a level is written under: "debug", "info", "warn" or "error".
std::string_view LevelName(Level level) noexcept;

}  // namespace platform::log
