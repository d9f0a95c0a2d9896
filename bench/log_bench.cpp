// The cost of a log call: one below the threshold, which must do nothing but compare levels, against
// events that are written (to /dev/null) with and without a stack trace; and the one-time cost of
// reading what naming stack frames takes, which the server pays before it serves.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "platform/errors/error.hpp"
#include "platform/log/logger.hpp"
#include "platform/log/stack_trace.hpp"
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

  SugaredLogger sugar() const { return Logger::New(Level::Info, {fd_, fd_}).value().sugar(); }

 private:
  int fd_;
};

// Resident memory of this process in kB.
double ResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6));
  }
  return 0;
}

// Cold: registered first, so that it runs before anything has named a frame; one iteration, since
// the work is done once per process. Its counter is the memory it leaves resident.
void BmStackTraceWarmUp(benchmark::State& state) {
  const double before = ResidentKilobytes();
  for (auto _ : state) platform::log::WarmUpStackTraces();
  state.counters["resident_kB"] = ResidentKilobytes() - before;
}
BENCHMARK(BmStackTraceWarmUp)->Iterations(1);

// The first error event of a thread after the warm-up, with frames not named before: each iteration
// logs from a new thread, the first through code that no stack trace has passed.
void BmFirstErrorOfAThread(benchmark::State& state) {
  const NullLogger output;
  const SugaredLogger sugar = output.sugar();
  for (auto _ : state) {
    std::thread([&sugar] { sugar.error("Failed to find post by UUID", "path", "/post/read", "uuid", "nope"); }).join();
  }
}
BENCHMARK(BmFirstErrorOfAThread)->Iterations(1)->UseRealTime();

void BmDebugBelowThreshold(benchmark::State& state) {
  const NullLogger output;
  const SugaredLogger sugar = output.sugar();
  const platform::Error error("listen tcp 127.0.0.1:9001: address already in use");
  for (auto _ : state) {
    sugar.debug("quillnest server exited on error", "error", error);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BmDebugBelowThreshold);

void BmInfoWritten(benchmark::State& state) {
  const NullLogger output;
  const SugaredLogger sugar = output.sugar();
  const std::string id = "abc";
  const platform::Error error("not a page number: \"abc\"");
  for (auto _ : state) sugar.info("Failed to convert specified id to page", "path", "/page", "id", id, "error", error);
}
BENCHMARK(BmInfoWritten);

void BmErrorWrittenWithStackTrace(benchmark::State& state) {
  const NullLogger output;
  const SugaredLogger sugar = output.sugar();
  const std::string id = "abc";
  const platform::Error error("not a page number: \"abc\"");
  for (auto _ : state) sugar.error("Failed to convert specified id to page", "path", "/page", "id", id, "error", error);
}
BENCHMARK(BmErrorWrittenWithStackTrace)->Threads(1)->Threads(2);

}  // namespace

BENCHMARK_MAIN();
