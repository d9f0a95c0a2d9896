// A server with a trivial handler, for load generators such as wrk. Usage: http_hello_server [address]
// (default 127.0.0.1:9080); it runs until interrupted.
#include <csignal>
#include <cstdio>
#include <thread>

#include "platform/http/server.hpp"

int main(int argc, char** argv) {
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  sigaddset(&interrupt, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);

  platform::http::ServerOptions options;
  options.listenAddress = argc > 1 ? argv[1] : "127.0.0.1:9080";
  options.handler = platform::http::Inline(
      [](platform::http::ResponseWriter& w, const platform::http::Request&) { (void)w.write("Hello, world!\n"); });
  platform::http::Server server(std::move(options));
  std::thread serving([&] { std::fprintf(stderr, "%s\n", server.listenAndServe().message().c_str()); });
  int signal = 0;
  sigwait(&interrupt, &signal);
  server.shutdown(std::chrono::seconds(1));
  serving.join();
  return 0;
}
