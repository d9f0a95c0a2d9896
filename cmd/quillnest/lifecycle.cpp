#include "cmd/quillnest/lifecycle.hpp"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <limits>
#include <thread>

#include "platform/http/server.hpp"
#include "platform/log/plain_line.hpp"

namespace quillnest {

namespace {

// ExitWait seconds as a deadline; negative waits nothing, and waits too long to count saturate.
std::chrono::nanoseconds shutdownDeadline(std::int64_t exitWait) {
  constexpr std::int64_t perSecond = 1'000'000'000;
  if (exitWait <= 0) return std::chrono::nanoseconds(0);
  if (exitWait > std::numeric_limits<std::int64_t>::max() / perSecond) return std::chrono::nanoseconds::max();
  return std::chrono::nanoseconds(exitWait * perSecond);
}

sigset_t interruptOnly() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

void ServeUntilInterrupted(const QuillNest& blog, const config::Configuration& config) {
  platform::http::ServerOptions options;
  options.listen_address = config.ListenAddr;
  options.handler = [&blog](platform::http::ResponseWriter& w, const platform::http::Request& r) {
    return blog.ServeHTTP(w, r);
  };
  options.read_timeout = std::chrono::seconds(5);
  options.write_timeout = std::chrono::seconds(10);
  options.idle_timeout = std::chrono::seconds(120);
  options.diagnostics = platform::log::PlainLine;

  // The interrupt is held pending from here on, in this thread and in every thread started below, so
  // one that arrives before the wait is not lost; until now it ends the process by its default action.
  sigset_t interrupt = interruptOnly();
  pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);

  platform::http::Server server(std::move(options));
  std::thread serving([&blog, &server] {
    platform::Error ended = server.ListenAndServe();
    blog.Log().Debug("quillnest server exited on error", "error", ended);
  });
  serving.detach();

  int signal = 0;
  sigwait(&interrupt, &signal);
  // Further interrupts stay pending and change nothing.
  server.Shutdown(shutdownDeadline(config.ExitWait));
  ::_exit(0);
}

}  // namespace quillnest
