/*
 * Builds each log event as one line of JSON and hands it to the LineOutput. Copies of a Logger
 * share one State, which holds the threshold, the process id and the output. An event passes the
 * threshold check, gets its timestamp and, for errors, its stack trace, and is then assembled in a
 * per-thread buffer, so only the final write takes the output's lock.
 */
#include "platform/log/logger.hpp"

#include <charconv>
#include <chrono>
#include <string>

#include "platform/log/detail/caller.hpp"
#include "platform/log/detail/json_string.hpp"
#include "platform/log/detail/timestamp.hpp"
#include "platform/log/stack_trace.hpp"
#include "platform/log/sugared_logger.hpp"

namespace platform::log {

namespace {

using detail::AppendJsonString;
using detail::LocalTimestamp;
using detail::ShortCaller;

template <class Integer>
void AppendInteger(std::string& out, Integer value) {
  // The longest 64-bit values, such as -9223372036854775808, take 20 characters, so to_chars
  // cannot run out of room; it adds no terminating null.
  char digits[24];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
  out.append(digits, end);
}

// The comma comes first, which is valid only because write has already put "level" at the start of
// the object.
void AppendMember(std::string& out, std::string_view key) {
  out += ',';
  AppendJsonString(out, key);
  out += ':';
}

void AppendFieldValue(std::string& out, const Field::Value& value) {
  if (const auto* text = std::get_if<std::string_view>(&value)) {
    AppendJsonString(out, *text);
  } else if (const auto* signedNumber = std::get_if<std::int64_t>(&value)) {
    AppendInteger(out, *signedNumber);
  } else {
    AppendInteger(out, std::get<std::uint64_t>(value));
  }
}

// Each thread builds its lines in a buffer of its own, kept between calls.
std::string& LineBuffer() {
  thread_local std::string buffer;
  // Clearing keeps the capacity, so later lines rarely allocate. The returned reference holds one
  // line at a time: another call on the same thread wipes it.
  buffer.clear();
  return buffer;
}

}  // namespace

Logger::State::State(Level thresholdLevel, LoggerOutput destination)
    : threshold(static_cast<int>(thresholdLevel)), pid(::getpid()), output(destination.fd, destination.errorFd) {}

Result<Logger> Logger::New(Level threshold, LoggerOutput output) {
  // Both descriptors are checked before any State exists, so a failure leaves nothing to undo.
  if (auto writable = LineOutput::CheckWritable(output.fd); !writable) return Fail(writable.error());
  if (auto writable = LineOutput::CheckWritable(output.errorFd); !writable) return Fail(writable.error());
  return Logger(std::make_shared<State>(threshold, output));
}

// Not inlined: the stack trace skips exactly this frame to start at the logging statement's function.
[[gnu::noinline]] void Logger::write(Level level, const Message& message, std::span<const Field> fields) const {
  // The sugared front end has checked already, but direct callers of write rely on this test.
  if (!enabled(level)) return;
  const std::string timestamp = LocalTimestamp(std::chrono::system_clock::now());
  const std::string stackTrace = level >= Level::Error ? CaptureStackTrace(1) : std::string();

  std::string& line = LineBuffer();
  line += "{\"level\":";
  AppendJsonString(line, LevelName(level));
  AppendMember(line, "timestamp");
  AppendJsonString(line, timestamp);
  AppendMember(line, "caller");
  AppendJsonString(line, ShortCaller(message.where.file_name(), message.where.line()));
  AppendMember(line, "msg");
  AppendJsonString(line, message.text);
  AppendMember(line, "pid");
  AppendInteger(line, state_->pid);
  for (const Field& field : fields) {
    AppendMember(line, field.key);
    AppendFieldValue(line, field.value);
  }
  if (level >= Level::Error) {
    AppendMember(line, "stacktrace");
    AppendJsonString(line, stackTrace);
  }
  // Line feeds inside strings are escaped, so this is the only one in the event and marks its end.
  line += "}\n";
  // The same timestamp goes along, so a report of a failed write carries the time of the lost
  // event.
  state_->output.write(line, timestamp);
}

SugaredLogger Logger::sugar() const { return SugaredLogger(*this); }

}  // namespace platform::log
