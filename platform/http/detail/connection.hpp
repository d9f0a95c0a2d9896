#pragma once

#include <array>
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/http/detail/deadlines.hpp"
#include "platform/http/detail/exchanges.hpp"
#include "platform/http/detail/read_buffers.hpp"
#include "platform/http/detail/request_parser.hpp"
#include "platform/http/detail/server_response_writer.hpp"
#include "platform/http/diagnostic_sink.hpp"
#include "platform/http/handler.hpp"

namespace platform::http::detail {

class ConnectionRegistry;

// What every connection of one server shares; it outlives them all.
struct ConnectionSettings {
  std::chrono::nanoseconds readTimeout;
  std::chrono::nanoseconds writeTimeout;
  std::chrono::nanoseconds idleTimeout;
  const Handler* handler = nullptr;
  ConnectionRegistry* registry = nullptr;
  const std::atomic<bool>* shuttingDown = nullptr;
  const DiagnosticSink* diagnostics = nullptr;
};

// What the connections of one loop share.
struct LoopResources {
  explicit LoopResources(boost::asio::io_context& context) : deadlines(context) {}

  Deadlines deadlines;
  ReadBuffers readBuffers;
  Exchanges exchanges;
};

// One client connection: reads its requests one after another and runs the handler for each on its
// own I/O thread, then sends the answer. Never blocks the thread: the handler's waits are co_awaits.
class Connection : public std::enable_shared_from_this<Connection>, private ResponseOutput {
 public:
  Connection(boost::asio::ip::tcp::socket socket, const ConnectionSettings& settings, LoopResources& loop);

  // Serves the connection until it closes; the coroutine keeps the connection alive.
  static boost::asio::awaitable<void> Serve(std::shared_ptr<Connection> self);

  // Any thread: closes the connection if it is waiting for a request, or with evenIfBusy in any case.
  void closeSoon(bool evenIfBusy);

 private:
  boost::asio::awaitable<bool> waitForRequest(bool first);
  boost::asio::awaitable<bool> readFirstBytes();
  boost::asio::awaitable<bool> serveRequest();
  boost::asio::awaitable<bool> serveRequest(Exchange& exchange);
  boost::asio::awaitable<bool> readRequest(RequestParser& parser);
  boost::asio::awaitable<bool> answer(const Request& request, Exchange& exchange);
  boost::asio::awaitable<Status> send(const std::vector<ResponsePiece>& pieces) override;
  boost::asio::awaitable<bool> writeBytes(std::string bytes);
  boost::asio::awaitable<void> answerAndClose(int status);
  boost::asio::awaitable<void> closeGracefully();
  void arm(Deadline& deadline, Deadlines::Kind kind, std::chrono::nanoseconds timeout);
  void closeSocket();

  boost::asio::ip::tcp::socket socket_;
  const ConnectionSettings& settings_;
  LoopResources& loop_;
  boost::beast::flat_buffer buffer_;  // lent by the loop while a request is read
  std::array<char, 512> firstBytes_;  // what the wait for a request reads; most requests fit
  std::string remoteAddress_;
  std::vector<boost::asio::const_buffer> gather_;  // kept between writes, so it allocates once
  Deadline readDeadline_;
  Deadline writeDeadline_;
  bool idle_ = false;
  bool closing_ = false;
};

}  // namespace platform::http::detail
