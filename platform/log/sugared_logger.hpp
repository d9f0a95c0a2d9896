#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/errors/error.hpp"
#include "platform/log/field.hpp"
#include "platform/log/level.hpp"
#include "platform/log/logger.hpp"
#include "platform/log/message.hpp"

namespace platform::log {

// A key that names a member of a log event.
template <class T>
concept LogKey = std::convertible_to<const T&, std::string_view>;

// A value a log event can carry: text (a JSON string), an integer (a JSON number) or an Error (the
// JSON string of its message).
template <class T>
concept LogValue = std::convertible_to<const T&, std::string_view> || (std::integral<T> && !std::same_as<T, bool>) ||
                   std::same_as<T, Error>;

// The key/value front end of a Logger:
//   sugar.error("Failed to open file", "path", path, "attempt", 3, "error", err);
// a message, then keys and values alternating. The event's caller is the line of that call.
// The calls are always inlined, so that below the threshold they cost one comparison and nothing
// else, and so that the stack trace of an error event starts at the calling function.
class SugaredLogger {
 public:
  explicit SugaredLogger(Logger logger) : logger_(std::move(logger)) {}

  template <class... KeysAndValues>
  [[gnu::always_inline]] void debug(Message message, const KeysAndValues&... keysAndValues) const {
    log(Level::Debug, message, keysAndValues...);
  }
  template <class... KeysAndValues>
  [[gnu::always_inline]] void info(Message message, const KeysAndValues&... keysAndValues) const {
    log(Level::Info, message, keysAndValues...);
  }
  template <class... KeysAndValues>
  [[gnu::always_inline]] void warn(Message message, const KeysAndValues&... keysAndValues) const {
    log(Level::Warn, message, keysAndValues...);
  }
  template <class... KeysAndValues>
  [[gnu::always_inline]] void error(Message message, const KeysAndValues&... keysAndValues) const {
    log(Level::Error, message, keysAndValues...);
  }

 private:
  template <class... KeysAndValues>
  [[gnu::always_inline]] void log(Level level, const Message& message, const KeysAndValues&... keysAndValues) const {
    static_assert(sizeof...(KeysAndValues) % 2 == 0, "log keys and values come in pairs");
    if (!logger_.enabled(level)) return;
    std::array<Field, sizeof...(KeysAndValues) / 2> fields;
    FillFields(fields.data(), keysAndValues...);
    logger_.write(level, message, fields);
  }

  static void FillFields(Field*) {}

  template <LogKey Key, LogValue Value, class... Rest>
  static void FillFields(Field* out, const Key& key, const Value& value, const Rest&... rest) {
    *out = Field{std::string_view(key), FieldValue(value)};
    FillFields(out + 1, rest...);
  }

  template <LogValue Value>
  static Field::Value FieldValue(const Value& value) {
    if constexpr (std::same_as<Value, platform::Error>) {
      return std::string_view(value.message());
    } else if constexpr (std::convertible_to<const Value&, std::string_view>) {
      return std::string_view(value);
    } else if constexpr (std::is_signed_v<Value>) {
      return static_cast<std::int64_t>(value);
    } else {
      return static_cast<std::uint64_t>(value);
    }
  }

  Logger logger_;
};

}  // namespace platform::log
