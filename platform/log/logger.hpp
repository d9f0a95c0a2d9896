#pragma once

#include <unistd.h>

#include <atomic>
#include <memory>
#include <span>
#include <utility>

#include "platform/errors/error.hpp"
#include "platform/log/field.hpp"
#include "platform/log/level.hpp"
#include "platform/log/line_output.hpp"
#include "platform/log/message.hpp"

namespace platform::log {

class SugaredLogger;

// The file descriptors a logger writes to. Neither is closed by the logger.
struct LoggerOutput {
  int fd = STDERR_FILENO;       // receives the lines
  int errorFd = STDERR_FILENO;  // receives the report of a line that could not be written
};

// Writes log events as single-line JSON objects:
//   {"level":..,"timestamp":..,"caller":..,"msg":..,"pid":N,<fields in order>,"stacktrace":..}
// "stacktrace" only on events at level error. Events below the threshold cost one comparison.
// A Logger is a handle: copies share one logger, and every method may be called from any thread.
class Logger {
 public:
  // Takes the process id once, here. Fails when an output descriptor is not open for writing.
  static Result<Logger> New(Level threshold, LoggerOutput output = {});

  bool enabled(Level level) const noexcept {
    return static_cast<int>(level) >= state_->threshold.load(std::memory_order_relaxed);
  }
  Level threshold() const noexcept { return static_cast<Level>(state_->threshold.load(std::memory_order_relaxed)); }

  // Writes one event if its level is enabled. The caller is message.where; the stack trace of an error
  // event starts at the function that called write. A failed write is reported on the error output;
  // the caller is never told.
  void write(Level level, const Message& message, std::span<const Field> fields = {}) const;

  // The key/value front end on this logger.
  SugaredLogger sugar() const;

 private:
  struct State {
    State(Level threshold, LoggerOutput output);

    std::atomic<int> threshold;
    long long pid;
    LineOutput output;
  };

  explicit Logger(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<State> state_;
};

}  // namespace platform::log
