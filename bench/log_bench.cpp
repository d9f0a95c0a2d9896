// The cost of a log call: one below the threshold, which must do nothing but compare levels, against
// events that are written (to /dev/null) with and without a stack trace.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/errors/error.hpp"
#include "platform/log/logger.hpp"
#include "platform/log/sugared_logger.hpp"

namespace {

using platform::log::Level;
using platform::log::Logger;
using platform::log::SugaredLogger;

// An info-threshold logger writing to /dev/null.
class NullLogger {
 public:
  NullLogger() : fd_(::open("/dev/null", O_WRONLY | O_CLOEXEC)) {}
  ~NullLogger() { ::close(fd_); }
  NullLogger(const NullLogger&) = delete;
  NullLogger& operator=(const NullLogger&) = delete;

  SugaredLogger sugar() const { return Logger::New(Level::info, {fd_, fd_}).value().sugar(); }

 private:
  int fd_;
};

void BM_DebugBelowThreshold(benchmark::State& state) {
  const NullLogger output;
  const SugaredLogger sugar = output.sugar();
  const platform::Error error("listen tcp 127.0.0.1:9001: address already in use");
  for (auto _ : state) {
    sugar.Debug("quillnest server exited on error", "error", error);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DebugBelowThreshold);

void BM_InfoWritten(benchmark::State& state) {
  const NullLogger output;
  const SugaredLogger sugar = output.sugar();
  const std::string id = "abc";
  const platform::Error error("not a page number: \"abc\"");
  for (auto _ : state) sugar.Info("Failed to convert specified id to page", "path", "/page", "id", id, "error", error);
}
BENCHMARK(BM_InfoWritten);

void BM_ErrorWrittenWithStackTrace(benchmark::State& state) {
  const NullLogger output;
  const SugaredLogger sugar = output.sugar();
  const std::string id = "abc";
  const platform::Error error("not a page number: \"abc\"");
  for (auto _ : state) sugar.Error("Failed to convert specified id to page", "path", "/page", "id", id, "error", error);
}
BENCHMARK(BM_ErrorWrittenWithStackTrace);

}  // namespace

BENCHMARK_MAIN();
