#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/errors/error.hpp"
#include "platform/http/diagnostic_sink.hpp"
#include "platform/http/handler.hpp"
#include "platform/log/plain_line.hpp"

namespace platform::http {

struct ServerOptions {
  // "host:port"; ":9001" is every interface, and empty means port 80 of every interface.
  std::string listenAddress;
  Handler handler;
  // The whole request (headers and body) must arrive within readTimeout; the answer must be written
  // within writeTimeout of the end of the request's headers; a kept-alive connection that brings no
  // new request within idleTimeout is closed. Zero sets no limit (for idleTimeout: readTimeout's).
  std::chrono::nanoseconds readTimeout{std::chrono::seconds(5)};
  std::chrono::nanoseconds writeTimeout{std::chrono::seconds(10)};
  std::chrono::nanoseconds idleTimeout{std::chrono::seconds(120)};
  // The I/O threads, each running its own loop: a connection stays on one loop, where its requests
  // are read, handled and answered. 0 = one per core.
  std::size_t ioThreads = 0;
  // Receives the server's own diagnostics; plain lines on standard error unless set. Empty drops them.
  DiagnosticSink diagnostics = platform::log::PlainLine;
};

// An HTTP/1.1 server over TCP. Its own diagnostics go to the options' sink.
class Server {
 public:
  explicit Server(ServerOptions options);
  // Closes every connection and stops the loops; handlers still waiting are dropped. ListenAndServe
  // must have returned (or never been called).
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens and serves until Shutdown. Returns the error that stopped it: why the address could not
  // be listened on ("listen tcp 127.0.0.1:80: bind: permission denied"), or "http: server closed".
  Error listenAndServe();

  // Any thread, also before ListenAndServe: stops accepting, closes idle connections, then waits
  // until the requests in progress have ended or the deadline has passed (zero or less: waits for none).
  void shutdown(std::chrono::nanoseconds deadline);

  // The bound port once listening, 0 before.
  std::uint16_t port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::http
