#include "cmd/quillnest/lifecycle.hpp"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <thread>

#include "platform/http/server.hpp"
#include "platform/log/plain_line.hpp"
#include "platform/time/bounded_wait.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define QUILLNEST_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define QUILLNEST_LEAK_CHECK 1
#endif
#endif
#if defined(QUILLNEST_LEAK_CHECK)
#include <sanitizer/lsan_interface.h>
#endif

namespace quillnest {

namespace {

// ExitWait seconds as a deadline; negative waits nothing, and waits too long to count saturate.
std::chrono::nanoseconds ShutdownDeadline(std::int64_t exitWait) {
  return platform::time::BoundedWait(std::chrono::seconds(exitWait));
}

sigset_t InterruptOnly() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  return set;
}

// _exit skips the leak check that a sanitizer build runs at exit, so such a build runs it here: leaks
// end the process with the sanitizer's exit code instead of 0.
void CheckForLeaksInSanitizerBuilds() {
#if defined(QUILLNEST_LEAK_CHECK)
  __lsan_do_leak_check();
#endif
}

}  // namespace

void ServeUntilInterrupted(const QuillNest& blog, const config::Configuration& config) {
  platform::http::ServerOptions options;
  options.listenAddress = config.ListenAddr;
  options.handler = [&blog](platform::http::ResponseWriter& w, const platform::http::Request& r) {
    return blog.serveHttp(w, r);
  };
  options.readTimeout = std::chrono::seconds(5);
  options.writeTimeout = std::chrono::seconds(10);
  options.idleTimeout = std::chrono::seconds(120);
  options.diagnostics = platform::log::PlainLine;

  // The interrupt is held pending from here on, in this thread and in every thread started below, so
  // one that arrives before the wait is not lost; until now it ends the process by its default action.
  sigset_t interrupt = InterruptOnly();
  pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);

  platform::http::Server server(std::move(options));
  std::thread serving([&blog, &server] {
    platform::Error ended = server.listenAndServe();
    blog.log().debug("quillnest server exited on error", "error", ended);
  });
  serving.detach();

  int signal = 0;
  sigwait(&interrupt, &signal);
  // Further interrupts stay pending and change nothing.
  server.shutdown(ShutdownDeadline(config.ExitWait));
  CheckForLeaksInSanitizerBuilds();
  ::_exit(0);
}

}  // namespace quillnest
