// The expected callers and stack frames are counted in lines from __LINE__: the layout is the test.
// clang-format off
#include <backtrace.h>
#include <cxxabi.h>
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
#include <cstdint>
#include <cstdlib>
#include <latch>
#include <limits>
#include <memory>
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

// The caller member carries only the last directory and the file name, so moving this file to
// another directory changes the expected callers; the stack entries carry a full path instead.
const std::string ThisFile = "log/logger_test.cpp";

// Keeps the order of appearance and repeated keys, so a comparison also catches a member that is
// out of place or written twice.
std::vector<std::string> Keys(const std::vector<JsonMember>& members) {
  std::vector<std::string> keys;
  for (const auto& member : members) keys.push_back(member.key);
  return keys;
}

// The pointer points into members, so it is good only while that vector lives unchanged. With a
// repeated key the first one wins. A null result lets a test assert that a key is absent, which
// ValueOf would count as a failure.
const JsonMember* Find(const std::vector<JsonMember>& members, std::string_view key) {
  for (const auto& member : members) {
    if (member.key == key) return &member;
  }
  return nullptr;
}

// The value of the key; fails the test, and gives "", when the event has no such key.
std::string ValueOf(const std::vector<JsonMember>& members, std::string_view key) {
  if (const JsonMember* member = Find(members, key)) return member->value;
  // ADD_FAILURE marks the test as failed without leaving the function; the ASSERT macros return
  // nothing and so cannot be used where a value is returned.
  ADD_FAILURE() << "the event has no key " << key;
  return "";
}

// A logger writing into memory, with its write errors reported into memory too.
class LoggerTest : public testing::Test {
 protected:
  // The first descriptor receives the events, the second the reports of failed writes.
  Logger newLogger(Level threshold) { return Logger::New(threshold, {output_.fd(), errors_.fd()}).value(); }

  std::vector<std::vector<JsonMember>> parsedLines() {
    std::vector<std::vector<JsonMember>> parsed;
    for (const std::string& line : output_.lines()) {
      auto members = ParseFlatJsonObject(line);
      // A bad line fails the test but is then left out, so the result can hold fewer events than
      // there are lines. Tests that index into it assert its size first.
      EXPECT_TRUE(members.has_value()) << "not a flat JSON object: " << line;
      if (members) parsed.push_back(*members);
    }
    return parsed;
  }

  CapturedOutput output_;
  CapturedOutput errors_;
};

TEST_F(LoggerTest, WritesOneCompactObjectWithFixedKeysThenThePairsInOrder) {
  const auto sugar = newLogger(Level::Info).sugar();
  const std::string id = "7";
  // The call and __LINE__ must share one source line, because the caller member is expected to
  // name it. The numbers sit at the limits: 18446744073709551615 needs all 64 unsigned bits and
  // -9223372036854775808 is the lowest signed value, so a detour through double or through one
  // common signed type would change the output. The id is a string and must stay quoted, while 0
  // and -12 must not be.
  sugar.info("request served", "path", "/page", "id", id, "zero", 0, "delta", -12, "size", std::numeric_limits<std::uint64_t>::max(), "min", std::numeric_limits<std::int64_t>::min(), "error", platform::Error("boom")); const int line = __LINE__;

  const std::string text = output_.text();
  const std::regex timestampMember(R"re("timestamp":"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}(Z|[+-]\d{4}))")re");
  std::smatch timestamp;
  ASSERT_TRUE(std::regex_search(text, timestamp, timestampMember)) << text;
  // With the one part that cannot be predicted replaced by T, the line can be compared byte for
  // byte, which pins the key order, the absence of spaces and the closing line feed.
  const std::string masked = std::regex_replace(text, timestampMember, R"("timestamp":"T")");
  EXPECT_EQ(masked, R"({"level":"info","timestamp":"T","caller":")" + ThisFile + ":" + std::to_string(line) +
                        R"(","msg":"request served","pid":)" + std::to_string(::getpid()) +
                        R"(,"path":"/page","id":"7","zero":0,"delta":-12,"size":18446744073709551615,)"
                        R"("min":-9223372036854775808,"error":"boom"})" "\n");
  EXPECT_EQ(errors_.text(), "");
}

TEST_F(LoggerTest, ErrorEventEndsWithTheStackTraceAndStaysOneValidLine) {
  const auto sugar = newLogger(Level::Info).sugar();
  const std::string hostileId = std::string("a\"b\\c\nd\x01<&>\xff");
  sugar.error("Failed to convert specified id to page", "path", "/page", "id", hostileId, "error",
              platform::Error("strconv: \"a\" invalid"));

  // Counted before parsing: the line feed inside hostileId would split the event in two if it were
  // written raw.
  ASSERT_EQ(output_.lines().size(), 1u) << output_.text();
  const auto events = parsedLines();
  ASSERT_EQ(events.size(), 1u);
  const auto& event = events[0];
  // The fixed indexes below rest on this order: 4 is pid, 6 is id, 7 is error and 8 is the stack
  // trace, which comes after the caller's own pairs.
  EXPECT_THAT(Keys(event),
              ElementsAre("level", "timestamp", "caller", "msg", "pid", "path", "id", "error", "stacktrace"));
  EXPECT_EQ(event[0].value, "error");
  EXPECT_FALSE(event[4].isString);
  EXPECT_EQ(event[4].value, std::to_string(::getpid()));
  EXPECT_TRUE(event[6].isString);
  // The quote, backslash, line feed and control character come back unchanged after parsing. The
  // byte 0xff can occur nowhere in UTF-8, so it comes back as U+FFFD, whose encoding is ef bf bd.
  EXPECT_EQ(event[6].value, "a\"b\\c\nd\x01<&>\xef\xbf\xbd");
  EXPECT_EQ(event[7].value, "strconv: \"a\" invalid");
  EXPECT_TRUE(event[8].isString);
}

TEST_F(LoggerTest, WritesOnlyEventsAtOrAboveTheThreshold) {
  struct Case {
    Level threshold;
    std::vector<std::string> written;
  } cases[] = {
      {Level::Debug, {"debug", "info", "warn", "error"}},
      {Level::Info, {"info", "warn", "error"}},
      {Level::Warn, {"warn", "error"}},
      {Level::Error, {"error"}},
  };
  for (const auto& c : cases) {
    // A fresh output for each threshold, so that lines of an earlier case are not counted again.
    CapturedOutput output;
    const auto logger = Logger::New(c.threshold, {output.fd(), errors_.fd()}).value();
    const auto sugar = logger.sugar();
    EXPECT_EQ(logger.threshold(), c.threshold);
    sugar.debug("debug");
    sugar.info("info");
    sugar.warn("warn");
    sugar.error("error");
    std::vector<std::string> messages;
    for (const auto& line : output.lines()) {
      auto members = ParseFlatJsonObject(line);
      ASSERT_TRUE(members) << line;
      // Each message is the name of its own level, so the two members must agree, and the
      // collected messages show which levels passed the threshold.
      EXPECT_EQ(ValueOf(*members, "level"), ValueOf(*members, "msg"));
      EXPECT_EQ(Find(*members, "stacktrace") != nullptr, ValueOf(*members, "level") == "error") << line;
      messages.push_back(ValueOf(*members, "msg"));
    }
    EXPECT_EQ(messages, c.written) << "threshold " << static_cast<int>(c.threshold);
  }
}

// Each call stands on the line whose number it expects. The calls differ in level, in message
// type, in having pairs or not, and in using the sugared or the plain logger, so a way in that
// named a line within the logger would show up as a mismatch.
TEST_F(LoggerTest, CallerIsTheLoggingStatementAtEveryLevelAndThroughThePlainLogger) {
  const auto logger = newLogger(Level::Debug);
  const auto sugar = logger.sugar();
  std::vector<std::string> expected;
  sugar.debug("d"); expected.push_back(ThisFile + ":" + std::to_string(__LINE__));
  sugar.info("i", "k", "v"); expected.push_back(ThisFile + ":" + std::to_string(__LINE__));
  sugar.warn(std::string("w")); expected.push_back(ThisFile + ":" + std::to_string(__LINE__));
  sugar.error("e"); expected.push_back(ThisFile + ":" + std::to_string(__LINE__));
  logger.write(Level::Info, "plain"); expected.push_back(ThisFile + ":" + std::to_string(__LINE__));

  std::vector<std::string> callers;
  for (const auto& event : parsedLines()) callers.push_back(ValueOf(event, "caller"));
  EXPECT_EQ(callers, expected);
}

struct StackEntry {
  std::string function;
  std::string location;  // file:line
};

// Each entry is a function, a line feed, a tab and a location; entries are joined by a line feed.
// For "f\n\t/x.cpp:3\ng\n\t/y.cpp:9" the first functionEnd is 1, the location runs from 3 up to
// 11, and the next entry starts at 12. Text with no tabbed line after it ends the split and is
// left out.
std::vector<StackEntry> SplitStackTrace(const std::string& trace) {
  std::vector<StackEntry> entries;
  std::size_t at = 0;
  while (at <= trace.size()) {
    const std::size_t functionEnd = trace.find("\n\t", at);
    if (functionEnd == std::string::npos) break;
    std::size_t locationEnd = trace.find('\n', functionEnd + 2);
    // The last entry has no line feed after it. Taking the text's size as its end puts at one past
    // the size, which ends the loop.
    if (locationEnd == std::string::npos) locationEnd = trace.size();
    entries.push_back({trace.substr(at, functionEnd - at), trace.substr(functionEnd + 2, locationEnd - functionEnd - 2)});
    at = locationEnd + 1;
  }
  return entries;
}

void IgnoreBacktraceError(void*, const char*, int) {}

// The walk's last report is the end of the stack: address 0, stepped back by one.
int TakeAddress(void* data, std::uintptr_t pc) {
  // 0 minus 1 wraps to the largest value. Returning nonzero stops the walk, so this marker does
  // not enter the list as a frame.
  if (pc == std::numeric_limits<std::uintptr_t>::max()) return 1;
  static_cast<std::vector<std::uintptr_t>*>(data)->push_back(pc);
  return 0;
}

void TakeDemangledSymbol(void* data, std::uintptr_t, const char* symbol, std::uintptr_t, std::uintptr_t) {
  // Without a symbol the caller's string stays empty.
  if (symbol == nullptr) return;
  int status = 0;
  // __cxa_demangle returns memory from malloc, so it must be released with free and not delete. A
  // nonzero status means the name is not a mangled one, as with main, and the symbol is then taken
  // as it stands.
  const std::unique_ptr<char, decltype(&std::free)> readable(abi::__cxa_demangle(symbol, nullptr, nullptr, &status),
                                                             &std::free);
  *static_cast<std::string*>(data) = status == 0 ? readable.get() : symbol;
}

// The caller's stack as a separate libbacktrace state walks it and names it by symbols, from the
// caller outward, thread entry included: the reference for the logged traces.
[[gnu::noinline]] std::vector<std::string> CallerStackNames() {
  // Created once and kept until the process ends, since libbacktrace offers no call to release a
  // state. The 1 asks for a state that several threads may use.
  static backtrace_state* const State = backtrace_create_state(nullptr, 1, IgnoreBacktraceError, nullptr);
  std::vector<std::uintptr_t> pcs;
  // Skipping one frame leaves out this function itself. That holds only while it has a frame of
  // its own, hence noinline: if it were inlined, the caller would be the frame lost.
  backtrace_simple(State, 1, TakeAddress, IgnoreBacktraceError, &pcs);
  std::vector<std::string> names;
  for (const std::uintptr_t pc : pcs) {
    std::string name;
    backtrace_syminfo(State, pc, TakeDemangledSymbol, IgnoreBacktraceError, &name);
    names.push_back(name.empty() ? "??" : name);
  }
  return names;
}

// Logs from a frame of its own; the call is not the function's last act, so it is no tail call.
[[gnu::noinline]] int LogFailure(const platform::log::SugaredLogger& sugar) {
  // Both statements share a line so that the returned number is that of the call; on separate
  // lines it would be one too high.
  sugar.error("failed"); return __LINE__;
}

TEST_F(LoggerTest, StackTraceRunsFromTheLoggingFunctionOutwardWithoutTheThreadEntry) {
  const auto sugar = newLogger(Level::Debug).sugar();
  // Taken in the same function that calls LogFailure, so both walks share the frames from here
  // outward and differ only at the two ends.
  const std::vector<std::string> here = CallerStackNames();
  // inner is the line of the call within LogFailure, outer the line of the call to LogFailure, so
  // this statement must not be split either.
  const int inner = LogFailure(sugar); const int outer = __LINE__;

  const auto events = parsedLines();
  ASSERT_EQ(events.size(), 1u);
  const std::string trace = ValueOf(events[0], "stacktrace");
  const auto entries = SplitStackTrace(trace);
  std::vector<std::string> loggedFunctions;
  for (const auto& entry : entries) loggedFunctions.push_back(entry.function);

  // The same frames as the reference walk sees, named alike up to main; past it, in the C library,
  // only exported names are known.
  std::vector<std::string> expected = here;
  ASSERT_GE(expected.size(), 2u);
  // The reference ends with the thread entry, which the logged trace omits, and lacks LogFailure,
  // with which the logged trace begins. One frame goes and one comes: 12 reference frames become
  // 11 and then 12 again, so the sizes must match.
  expected.pop_back();
  expected.insert(expected.begin(), "(anonymous namespace)::LogFailure(platform::log::SugaredLogger const&)");
  ASSERT_EQ(loggedFunctions.size(), expected.size()) << trace;
  const auto main = std::ranges::find(expected, "main");
  ASSERT_NE(main, expected.end());
  // Counts main itself: with main at index 9 this is 10, and both ranges cover entries 0 to 9. The
  // equal sizes asserted above keep the second range within loggedFunctions.
  const auto ownFrames = static_cast<std::size_t>(main - expected.begin()) + 1;
  EXPECT_EQ(std::vector(loggedFunctions.begin(), loggedFunctions.begin() + ownFrames),
            std::vector(expected.begin(), expected.begin() + ownFrames))
      << trace;
  ASSERT_GE(entries.size(), 2u);
  // GoogleTest builds a class name from the test's name, so the test body's frame contains it.
  EXPECT_THAT(entries[1].function, testing::HasSubstr("StackTraceRunsFromTheLoggingFunctionOutward"));
  // Each entry names the line of its call, not the line after it, at every optimisation level.
  EXPECT_THAT(entries[0].location, testing::EndsWith("tests/log/logger_test.cpp:" + std::to_string(inner)));
  EXPECT_THAT(entries[1].location, testing::EndsWith("tests/log/logger_test.cpp:" + std::to_string(outer)));
  EXPECT_EQ(entries[0].location.front(), '/') << "a full path";
}

// An event logged inside a coroutine names the coroutine and stops there: what lies below it on the
// thread's stack is the loop that resumed it.
TEST_F(LoggerTest, StackTraceInACoroutineEndsWithTheCoroutine) {
  const auto sugar = newLogger(Level::Debug).sugar();
  boost::asio::io_context loop;
  // The closure holds the captured references and the coroutine reads them through it after
  // resuming, so it must stay in a variable that outlives loop.run(). A temporary lambda called in
  // place would be gone by then.
  auto failing = [&]() -> boost::asio::awaitable<void> {
    co_await boost::asio::post(loop, boost::asio::use_awaitable);  // now resumed by the loop
    LogFailure(sugar);
  };
  boost::asio::co_spawn(loop, failing(), boost::asio::detached);
  // Returns when no work is left, that is after the coroutine has finished, so the event has been
  // logged before it is parsed.
  loop.run();

  const auto events = parsedLines();
  ASSERT_EQ(events.size(), 1u);
  const std::string trace = ValueOf(events[0], "stacktrace");
  const auto entries = SplitStackTrace(trace);
  ASSERT_FALSE(entries.empty()) << trace;
  EXPECT_EQ(entries[0].function, "(anonymous namespace)::LogFailure(platform::log::SugaredLogger const&)");
  // How a lambda's symbol is spelled is up to the implementation, so only the name of the
  // enclosing test is looked for.
  EXPECT_THAT(trace, testing::HasSubstr("StackTraceInACoroutineEndsWithTheCoroutine"));
  EXPECT_THAT(trace, testing::Not(testing::HasSubstr("boost::asio")));
  EXPECT_THAT(trace, testing::Not(testing::HasSubstr("coroutine_handle")));
  EXPECT_FALSE(trace.ends_with('\n')) << trace;
}

TEST_F(LoggerTest, ConcurrentCallersNeverInterleaveLines) {
  int pipeEnds[2];
  ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
  const auto sugar = Logger::New(Level::Info, {pipeEnds[1], errors_.fd()}).value().sugar();

  std::string received;
  // The reader must run alongside the writers: 4 threads times 25 events times 100,000 bytes is
  // 10,000,000 bytes of payload, far more than a pipe holds, and the writers would block for good
  // if nobody emptied it.
  std::thread reader([&] {
    char chunk[4096];
    // read gives 0 only when the write end is closed and the pipe is empty, which is what ends
    // this thread.
    for (ssize_t n; (n = ::read(pipeEnds[0], chunk, sizeof chunk)) > 0;) received.append(chunk, static_cast<std::size_t>(n));
  });

  constexpr int Threads = 4;
  constexpr int EventsPerThread = 25;
  std::latch startTogether(Threads);
  std::vector<std::thread> writers;
  for (int t = 0; t < Threads; ++t) {
    // t is captured by value because the loop goes on changing it; the logger and the latch may be
    // captured by reference because the threads are joined before either is destroyed.
    writers.emplace_back([&sugar, &startTogether, t] {
      // Lines longer than the pipe's capacity go in several pieces; unlocked, they would interleave.
      const std::string payload(100'000, static_cast<char>('a' + t));
      // Holds each writer until the last one arrives, so that they compete from their first event
      // on.
      startTogether.arrive_and_wait();
      for (int i = 0; i < EventsPerThread; ++i) sugar.info("event", "thread", t, "payload", payload);
    });
  }
  // The order matters: the write end may be closed only after the writers are done, and the reader
  // can be joined only after that close, or it would wait for an end of input that does not come.
  for (auto& writer : writers) writer.join();
  ::close(pipeEnds[1]);
  reader.join();
  ::close(pipeEnds[0]);

  std::vector<int> eventsPerThread(Threads);
  std::size_t start = 0;
  // After each whole line start is just past its line feed, so at the end it equals the size of
  // the text unless an unfinished line is left over.
  for (std::size_t end; (end = received.find('\n', start)) != std::string::npos; start = end + 1) {
    const auto event = ParseFlatJsonObject(std::string_view(received).substr(start, end - start));
    ASSERT_TRUE(event) << "broken line at byte " << start;
    const int thread = std::stoi(ValueOf(*event, "thread"));
    // The letter belongs to the thread, 'c' for thread 2, so bytes of another writer within the
    // payload are noticed even where the line still parses.
    EXPECT_EQ(ValueOf(*event, "payload"), std::string(100'000, static_cast<char>('a' + thread)));
    ++eventsPerThread[static_cast<std::size_t>(thread)];
  }
  EXPECT_EQ(start, received.size()) << "text after the last line feed";
  // Exactly 25 for each thread: no event is lost and none is written twice.
  EXPECT_THAT(eventsPerThread, testing::Each(EventsPerThread));
  EXPECT_EQ(errors_.text(), "");
}

TEST_F(LoggerTest, ErrorEventsFromSeveralThreadsEachGetTheirOwnStack) {
  const auto sugar = newLogger(Level::Info).sugar();
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    // These stacks do not pass through main, so leaving out the thread entry is checked here for
    // started threads too.
    threads.emplace_back([&sugar, t] {
      for (int i = 0; i < 3; ++i) sugar.error("failed", "thread", t);
    });
  }
  for (auto& thread : threads) thread.join();

  const auto events = parsedLines();
  ASSERT_EQ(events.size(), 9u);
  for (const auto& event : events) {
    const auto entries = SplitStackTrace(ValueOf(event, "stacktrace"));
    ASSERT_FALSE(entries.empty());
    EXPECT_THAT(entries[0].function, testing::HasSubstr("ErrorEventsFromSeveralThreads")) << "the thread's lambda";
    EXPECT_THAT(entries.back().function, testing::Not(testing::HasSubstr("clone"))) << "the thread's entry is left out";
  }
}

// The failure is reported on the error output as "<time> write error: <reason>"; SIGPIPE is not
// ignored here: a pipe without reader must not end the process.
TEST_F(LoggerTest, FailedWriteIsReportedAsPlainLineAndTheCallerCarriesOn) {
  // With the only read end closed, a write to this pipe fails with EPIPE.
  int brokenPipe[2];
  ASSERT_EQ(::pipe2(brokenPipe, O_CLOEXEC), 0);
  ::close(brokenPipe[0]);
  // This device can be opened for writing but fails writes with ENOSPC. Like the pipe it passes
  // the check in Logger::New, so the failure arises only when an event is written.
  const int fullDevice = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_NE(fullDevice, -1);

  struct Case {
    int fd;
    const char* reason;
  } cases[] = {{brokenPipe[1], "Broken pipe"}, {fullDevice, "No space left on device"}};
  for (const auto& c : cases) {
    CapturedOutput errors;
    const auto sugar = Logger::New(Level::Info, {c.fd, errors.fd()}).value().sugar();
    sugar.error("lost", "path", "/page");
    sugar.info("lost too");
    // The reason is put into the pattern as it is, which works because neither text has a
    // character special to regular expressions.
    const std::regex report(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}(Z|[+-]\d{4}) write error: )" +
                            std::string(c.reason));
    const auto reports = errors.lines();
    // One report for each lost event; the second shows that the logger keeps trying after a
    // failure.
    ASSERT_EQ(reports.size(), 2u) << errors.text();
    for (const auto& line : reports) EXPECT_TRUE(std::regex_match(line, report)) << line;
  }
  ::close(brokenPipe[1]);
  ::close(fullDevice);
}

TEST(LoggerNew, FailsWhenAnOutputIsNotWritable) {
  const int readOnly = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_NE(readOnly, -1);
  // Only the number is kept. Nothing may open a file between the close and the check below,
  // because the system would hand out the same number again and it would be valid.
  const int closed = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::close(closed);

  // The bad descriptor is tried in each position, so both outputs have to be checked.
  EXPECT_FALSE(Logger::New(Level::Info, {readOnly, STDERR_FILENO}));
  EXPECT_FALSE(Logger::New(Level::Info, {STDERR_FILENO, readOnly}));
  const auto notOpen = Logger::New(Level::Info, {closed, STDERR_FILENO});
  ASSERT_FALSE(notOpen);
  EXPECT_THAT(notOpen.error().message(), testing::HasSubstr("Bad file descriptor"));
  EXPECT_TRUE(Logger::New(Level::Info));
  ::close(readOnly);
}

}  // namespace
// clang-format on
