#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/stacktrace.hpp>
#include <cstdint>
#include <latch>
#include <limits>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors/error.hpp"
#include "platform/log/logger.hpp"
#include "platform/log/sugared_logger.hpp"
#include "tests/log/captured_output.hpp"
#include "tests/log/flat_json.hpp"

namespace {

using log_test::CapturedOutput;
using log_test::JsonMember;
using log_test::ParseFlatJsonObject;
using platform::log::Level;
using platform::log::Logger;
using testing::ElementsAre;
using testing::ElementsAreArray;

const std::string kThisFile = "log/logger_test.cpp";

std::vector<std::string> Keys(const std::vector<JsonMember>& members) {
  std::vector<std::string> keys;
  for (const auto& member : members) keys.push_back(member.key);
  return keys;
}

const JsonMember* Find(const std::vector<JsonMember>& members, std::string_view key) {
  for (const auto& member : members) {
    if (member.key == key) return &member;
  }
  return nullptr;
}

// A logger writing into memory, with its write errors reported into memory too.
class LoggerTest : public testing::Test {
 protected:
  Logger NewLogger(Level threshold) { return Logger::New(threshold, {output_.fd(), errors_.fd()}).value(); }

  std::vector<std::vector<JsonMember>> ParsedLines() {
    std::vector<std::vector<JsonMember>> parsed;
    for (const std::string& line : output_.lines()) {
      auto members = ParseFlatJsonObject(line);
      EXPECT_TRUE(members.has_value()) << "not a flat JSON object: " << line;
      if (members) parsed.push_back(*members);
    }
    return parsed;
  }

  CapturedOutput output_;
  CapturedOutput errors_;
};

TEST_F(LoggerTest, WritesOneCompactObjectWithFixedKeysThenThePairsInOrder) {
  const auto sugar = NewLogger(Level::info).sugar();
  const std::string id = "7";
  sugar.Info("request served", "path", "/page", "id", id, "zero", 0, "delta", -12, "size", std::numeric_limits<std::uint64_t>::max(), "min", std::numeric_limits<std::int64_t>::min(), "error", platform::Error("boom")); const int line = __LINE__;

  const std::string text = output_.text();
  const std::regex timestamp_member(R"re("timestamp":"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}(Z|[+-]\d{4}))")re");
  std::smatch timestamp;
  ASSERT_TRUE(std::regex_search(text, timestamp, timestamp_member)) << text;
  const std::string masked = std::regex_replace(text, timestamp_member, R"("timestamp":"T")");
  EXPECT_EQ(masked, R"({"level":"info","timestamp":"T","caller":")" + kThisFile + ":" + std::to_string(line) +
                        R"(","msg":"request served","pid":)" + std::to_string(::getpid()) +
                        R"(,"path":"/page","id":"7","zero":0,"delta":-12,"size":18446744073709551615,)"
                        R"("min":-9223372036854775808,"error":"boom"})" "\n");
  EXPECT_EQ(errors_.text(), "");
}

TEST_F(LoggerTest, ErrorEventEndsWithTheStackTraceAndStaysOneValidLine) {
  const auto sugar = NewLogger(Level::info).sugar();
  const std::string hostile_id = std::string("a\"b\\c\nd\x01<&>\xff");
  sugar.Error("Failed to convert specified id to page", "path", "/page", "id", hostile_id, "error",
              platform::Error("strconv: \"a\" invalid"));

  ASSERT_EQ(output_.lines().size(), 1u) << output_.text();
  const auto events = ParsedLines();
  ASSERT_EQ(events.size(), 1u);
  const auto& event = events[0];
  EXPECT_THAT(Keys(event),
              ElementsAre("level", "timestamp", "caller", "msg", "pid", "path", "id", "error", "stacktrace"));
  EXPECT_EQ(event[0].value, "error");
  EXPECT_FALSE(event[4].is_string);
  EXPECT_EQ(event[4].value, std::to_string(::getpid()));
  EXPECT_TRUE(event[6].is_string);
  EXPECT_EQ(event[6].value, "a\"b\\c\nd\x01<&>\xef\xbf\xbd");
  EXPECT_EQ(event[7].value, "strconv: \"a\" invalid");
  EXPECT_TRUE(event[8].is_string);
}

TEST_F(LoggerTest, WritesOnlyEventsAtOrAboveTheThreshold) {
  struct Case {
    Level threshold;
    std::vector<std::string> written;
  } cases[] = {
      {Level::debug, {"debug", "info", "warn", "error"}},
      {Level::info, {"info", "warn", "error"}},
      {Level::warn, {"warn", "error"}},
      {Level::error, {"error"}},
  };
  for (const auto& c : cases) {
    CapturedOutput output;
    const auto logger = Logger::New(c.threshold, {output.fd(), errors_.fd()}).value();
    const auto sugar = logger.sugar();
    EXPECT_EQ(logger.threshold(), c.threshold);
    sugar.Debug("debug");
    sugar.Info("info");
    sugar.Warn("warn");
    sugar.Error("error");
    std::vector<std::string> messages;
    for (const auto& line : output.lines()) {
      auto members = ParseFlatJsonObject(line);
      ASSERT_TRUE(members) << line;
      EXPECT_EQ(Find(*members, "level")->value, Find(*members, "msg")->value);
      EXPECT_EQ(Find(*members, "stacktrace") != nullptr, Find(*members, "level")->value == "error") << line;
      messages.push_back(Find(*members, "msg")->value);
    }
    EXPECT_EQ(messages, c.written) << "threshold " << static_cast<int>(c.threshold);
  }
}

TEST_F(LoggerTest, CallerIsTheLoggingStatementAtEveryLevelAndThroughThePlainLogger) {
  const auto logger = NewLogger(Level::debug);
  const auto sugar = logger.sugar();
  std::vector<std::string> expected;
  sugar.Debug("d"); expected.push_back(kThisFile + ":" + std::to_string(__LINE__));
  sugar.Info("i", "k", "v"); expected.push_back(kThisFile + ":" + std::to_string(__LINE__));
  sugar.Warn(std::string("w")); expected.push_back(kThisFile + ":" + std::to_string(__LINE__));
  sugar.Error("e"); expected.push_back(kThisFile + ":" + std::to_string(__LINE__));
  logger.write(Level::info, "plain"); expected.push_back(kThisFile + ":" + std::to_string(__LINE__));

  std::vector<std::string> callers;
  for (const auto& event : ParsedLines()) callers.push_back(Find(event, "caller")->value);
  EXPECT_EQ(callers, expected);
}

struct StackEntry {
  std::string function;
  std::string location;  // file:line
};

std::vector<StackEntry> SplitStackTrace(const std::string& trace) {
  std::vector<StackEntry> entries;
  std::size_t at = 0;
  while (at <= trace.size()) {
    const std::size_t function_end = trace.find("\n\t", at);
    if (function_end == std::string::npos) break;
    std::size_t location_end = trace.find('\n', function_end + 2);
    if (location_end == std::string::npos) location_end = trace.size();
    entries.push_back({trace.substr(at, function_end - at), trace.substr(function_end + 2, location_end - function_end - 2)});
    at = location_end + 1;
  }
  return entries;
}

std::vector<std::string> FunctionNames(const boost::stacktrace::stacktrace& trace) {
  std::vector<std::string> names;
  for (const auto& frame : trace) names.push_back(frame.name().empty() ? "??" : frame.name());
  return names;
}

// Logs from a frame of its own; the call is not the function's last act, so it is no tail call.
[[gnu::noinline]] int LogFailure(const platform::log::SugaredLogger& sugar) {
  sugar.Error("failed"); return __LINE__;
}

TEST_F(LoggerTest, StackTraceRunsFromTheLoggingFunctionOutwardWithoutTheThreadEntry) {
  const auto sugar = NewLogger(Level::debug).sugar();
  const boost::stacktrace::stacktrace here;
  const int inner = LogFailure(sugar); const int outer = __LINE__;

  const auto events = ParsedLines();
  ASSERT_EQ(events.size(), 1u);
  const std::string trace = Find(events[0], "stacktrace")->value;
  const auto entries = SplitStackTrace(trace);
  std::vector<std::string> logged_functions;
  for (const auto& entry : entries) logged_functions.push_back(entry.function);

  // The same frames as the reference library sees, named alike up to main; past it, in the C library,
  // only exported names are known.
  std::vector<std::string> expected = FunctionNames(here);
  ASSERT_GE(expected.size(), 2u);
  expected.pop_back();
  expected.insert(expected.begin(), "(anonymous namespace)::LogFailure(platform::log::SugaredLogger const&)");
  ASSERT_EQ(logged_functions.size(), expected.size()) << trace;
  const auto main = std::ranges::find(expected, "main");
  ASSERT_NE(main, expected.end());
  const auto ownFrames = static_cast<std::size_t>(main - expected.begin()) + 1;
  EXPECT_EQ(std::vector(logged_functions.begin(), logged_functions.begin() + ownFrames),
            std::vector(expected.begin(), expected.begin() + ownFrames))
      << trace;
  ASSERT_GE(entries.size(), 2u);
  EXPECT_THAT(entries[1].function, testing::HasSubstr("StackTraceRunsFromTheLoggingFunctionOutward"));
  // Each entry names the line of its call, not the line after it, at every optimisation level.
  EXPECT_THAT(entries[0].location, testing::EndsWith("tests/log/logger_test.cpp:" + std::to_string(inner)));
  EXPECT_THAT(entries[1].location, testing::EndsWith("tests/log/logger_test.cpp:" + std::to_string(outer)));
  EXPECT_EQ(entries[0].location.front(), '/') << "a full path";
}

// An event logged inside a coroutine names the coroutine and stops there: what lies below it on the
// thread's stack is the loop that resumed it.
TEST_F(LoggerTest, StackTraceInACoroutineEndsWithTheCoroutine) {
  const auto sugar = NewLogger(Level::debug).sugar();
  boost::asio::io_context loop;
  auto failing = [&]() -> boost::asio::awaitable<void> {
    co_await boost::asio::post(loop, boost::asio::use_awaitable);  // now resumed by the loop
    LogFailure(sugar);
  };
  boost::asio::co_spawn(loop, failing(), boost::asio::detached);
  loop.run();

  const auto events = ParsedLines();
  ASSERT_EQ(events.size(), 1u);
  const std::string trace = Find(events[0], "stacktrace")->value;
  const auto entries = SplitStackTrace(trace);
  ASSERT_FALSE(entries.empty()) << trace;
  EXPECT_EQ(entries[0].function, "(anonymous namespace)::LogFailure(platform::log::SugaredLogger const&)");
  EXPECT_THAT(trace, testing::HasSubstr("StackTraceInACoroutineEndsWithTheCoroutine"));
  EXPECT_THAT(trace, testing::Not(testing::HasSubstr("boost::asio")));
  EXPECT_THAT(trace, testing::Not(testing::HasSubstr("coroutine_handle")));
  EXPECT_FALSE(trace.ends_with('\n')) << trace;
}

TEST_F(LoggerTest, ConcurrentCallersNeverInterleaveLines) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  const auto sugar = Logger::New(Level::info, {pipe_ends[1], errors_.fd()}).value().sugar();

  std::string received;
  std::thread reader([&] {
    char chunk[4096];
    for (ssize_t n; (n = ::read(pipe_ends[0], chunk, sizeof chunk)) > 0;) received.append(chunk, static_cast<std::size_t>(n));
  });

  constexpr int kThreads = 4;
  constexpr int kEventsPerThread = 25;
  std::latch start_together(kThreads);
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&sugar, &start_together, t] {
      // Lines longer than the pipe's capacity go in several pieces; unlocked, they would interleave.
      const std::string payload(100'000, static_cast<char>('a' + t));
      start_together.arrive_and_wait();
      for (int i = 0; i < kEventsPerThread; ++i) sugar.Info("event", "thread", t, "payload", payload);
    });
  }
  for (auto& writer : writers) writer.join();
  ::close(pipe_ends[1]);
  reader.join();
  ::close(pipe_ends[0]);

  std::vector<int> events_per_thread(kThreads);
  std::size_t start = 0;
  for (std::size_t end; (end = received.find('\n', start)) != std::string::npos; start = end + 1) {
    const auto event = ParseFlatJsonObject(std::string_view(received).substr(start, end - start));
    ASSERT_TRUE(event) << "broken line at byte " << start;
    const int thread = std::stoi(Find(*event, "thread")->value);
    EXPECT_EQ(Find(*event, "payload")->value, std::string(100'000, static_cast<char>('a' + thread)));
    ++events_per_thread[static_cast<std::size_t>(thread)];
  }
  EXPECT_EQ(start, received.size()) << "text after the last line feed";
  EXPECT_THAT(events_per_thread, testing::Each(kEventsPerThread));
  EXPECT_EQ(errors_.text(), "");
}

TEST_F(LoggerTest, ErrorEventsFromSeveralThreadsEachGetTheirOwnStack) {
  const auto sugar = NewLogger(Level::info).sugar();
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&sugar, t] {
      for (int i = 0; i < 3; ++i) sugar.Error("failed", "thread", t);
    });
  }
  for (auto& thread : threads) thread.join();

  const auto events = ParsedLines();
  ASSERT_EQ(events.size(), 9u);
  for (const auto& event : events) {
    const auto entries = SplitStackTrace(Find(event, "stacktrace")->value);
    ASSERT_FALSE(entries.empty());
    EXPECT_THAT(entries[0].function, testing::HasSubstr("ErrorEventsFromSeveralThreads")) << "the thread's lambda";
    EXPECT_THAT(entries.back().function, testing::Not(testing::HasSubstr("clone"))) << "the thread's entry is left out";
  }
}

// The failure is reported on the error output as "<time> write error: <reason>"; SIGPIPE is not
// ignored here: a pipe without reader must not end the process.
TEST_F(LoggerTest, FailedWriteIsReportedAsPlainLineAndTheCallerCarriesOn) {
  int broken_pipe[2];
  ASSERT_EQ(::pipe2(broken_pipe, O_CLOEXEC), 0);
  ::close(broken_pipe[0]);
  const int full_device = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_NE(full_device, -1);

  struct Case {
    int fd;
    const char* reason;
  } cases[] = {{broken_pipe[1], "Broken pipe"}, {full_device, "No space left on device"}};
  for (const auto& c : cases) {
    CapturedOutput errors;
    const auto sugar = Logger::New(Level::info, {c.fd, errors.fd()}).value().sugar();
    sugar.Error("lost", "path", "/page");
    sugar.Info("lost too");
    const std::regex report(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}(Z|[+-]\d{4}) write error: )" +
                            std::string(c.reason));
    const auto reports = errors.lines();
    ASSERT_EQ(reports.size(), 2u) << errors.text();
    for (const auto& line : reports) EXPECT_TRUE(std::regex_match(line, report)) << line;
  }
  ::close(broken_pipe[1]);
  ::close(full_device);
}

TEST(LoggerNew, FailsWhenAnOutputIsNotWritable) {
  const int read_only = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_NE(read_only, -1);
  const int closed = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::close(closed);

  EXPECT_FALSE(Logger::New(Level::info, {read_only, STDERR_FILENO}));
  EXPECT_FALSE(Logger::New(Level::info, {STDERR_FILENO, read_only}));
  const auto not_open = Logger::New(Level::info, {closed, STDERR_FILENO});
  ASSERT_FALSE(not_open);
  EXPECT_THAT(not_open.error().message(), testing::HasSubstr("Bad file descriptor"));
  EXPECT_TRUE(Logger::New(Level::info));
  ::close(read_only);
}

}  // namespace
