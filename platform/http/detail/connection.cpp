#include "platform/http/detail/connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <exception>
#include <limits>
#include <optional>
#include <span>
#include <variant>

#include "platform/http/detail/connection_registry.hpp"
#include "platform/http/detail/response_head.hpp"
#include "platform/time/bounded_wait.hpp"

namespace platform::http::detail {

namespace asio = boost::asio;

namespace {

constexpr std::size_t ReadSize = 4096;
// What is read and dropped after the answer, before the close, so that the close does not reset the
// connection under an answer the client has yet to read.
constexpr std::size_t LingerBytes = 256 * 1024;
constexpr auto LingerTime = std::chrono::milliseconds(500);

constexpr auto Tuple = asio::as_tuple(asio::use_awaitable);

// Asio's own rule hands the socket at most 64 KiB a call; the kernel takes what fits, so an answer
// goes in as few calls as the socket allows.
std::size_t AsMuchAsFits(const boost::system::error_code& ec, std::size_t /*sent*/) {
  return ec ? 0 : std::numeric_limits<std::size_t>::max();
}

std::string EndpointText(const asio::ip::tcp::socket& socket) {
  boost::system::error_code ec;
  auto endpoint = socket.remote_endpoint(ec);
  if (ec) return "unknown";
  auto address = endpoint.address();
  std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(endpoint.port());
}

// When a time-out of this length ends: none for zero or less (no limit) or for one too long to count.
std::optional<std::chrono::steady_clock::time_point> DeadlineOrNone(std::chrono::nanoseconds timeout) {
  if (timeout <= std::chrono::nanoseconds::zero() || timeout >= time::LongestWait) return std::nullopt;
  return std::chrono::steady_clock::now() + timeout;
}

struct Unregister {
  ConnectionRegistry& registry;
  const Connection* connection;
  ~Unregister() { registry.remove(connection); }
};

}  // namespace

Connection::Connection(asio::ip::tcp::socket socket, const ConnectionSettings& settings, LoopResources& loop)
    : socket_(std::move(socket)),
      settings_(settings),
      loop_(loop),
      remoteAddress_(EndpointText(socket_)),
      readDeadline_([this] { closeSocket(); }),
      writeDeadline_([this] { closeSocket(); }) {
  // Reads made without waiting must never block the loop.
  boost::system::error_code ignored;
  socket_.non_blocking(true, ignored);
}

asio::awaitable<void> Connection::Serve(std::shared_ptr<Connection> self) {
  Unregister unregister{*self->settings_.registry, self.get()};
  // The first request must arrive within the read time-out, counted from the accept.
  self->arm(self->readDeadline_, Deadlines::Reading, self->settings_.readTimeout);
  for (bool first = true;; first = false) {
    if (!co_await self->waitForRequest(first)) break;
    if (!co_await self->serveRequest()) break;
  }
  co_await self->closeGracefully();
}

void Connection::closeSoon(bool evenIfBusy) {
  asio::post(socket_.get_executor(), [self = shared_from_this(), evenIfBusy] {
    self->closing_ = true;
    if (self->idle_ || evenIfBusy) self->closeSocket();
  });
}

void Connection::closeSocket() {
  boost::system::error_code ignored;
  socket_.close(ignored);
}

void Connection::arm(Deadline& deadline, Deadlines::Kind kind, std::chrono::nanoseconds timeout) {
  auto at = DeadlineOrNone(timeout);
  if (!at) {
    loop_.deadlines.disarm(deadline);
    return;
  }
  loop_.deadlines.arm(deadline, kind, *at);
}

// Waits for the first bytes of the next request: the idle time-out applies between requests, the
// read time-out (counted from the accept) before the first. An idle connection holds no read buffer.
asio::awaitable<bool> Connection::waitForRequest(bool first) {
  if (buffer_.size() > 0) {
    arm(readDeadline_, Deadlines::Reading, settings_.readTimeout);
    co_return true;
  }
  if (closing_ || settings_.shuttingDown->load()) co_return false;
  loop_.readBuffers.giveBack(std::move(buffer_));
  buffer_ = boost::beast::flat_buffer();
  if (!first) {
    auto idleTimeout =
        settings_.idleTimeout > std::chrono::nanoseconds::zero() ? settings_.idleTimeout : settings_.readTimeout;
    arm(readDeadline_, settings_.idleTimeout > std::chrono::nanoseconds::zero() ? Deadlines::Idle : Deadlines::Reading,
        idleTimeout);
  }
  idle_ = true;
  bool arrived = co_await readFirstBytes();
  idle_ = false;
  if (arrived && !first) arm(readDeadline_, Deadlines::Reading, settings_.readTimeout);
  co_return arrived;
}

// Reads the first bytes of a request into the connection's own small buffer, then moves them to a
// buffer lent by the loop. A read, unlike a wait for readability, needs no change of the socket's
// registration with the kernel: after a read that emptied the socket, the next one waits for data
// at no cost.
asio::awaitable<bool> Connection::readFirstBytes() {
  auto [ec, n] = co_await socket_.async_read_some(asio::buffer(firstBytes_), Tuple);
  if (ec) co_return false;
  buffer_ = loop_.readBuffers.take();
  asio::buffer_copy(buffer_.prepare(n), asio::buffer(firstBytes_.data(), n));
  buffer_.commit(n);
  co_return true;
}

asio::awaitable<bool> Connection::serveRequest() {
  std::unique_ptr<Exchange> exchange = loop_.exchanges.take();
  const bool again = co_await serveRequest(*exchange);
  loop_.exchanges.giveBack(std::move(exchange));
  co_return again;
}

asio::awaitable<bool> Connection::serveRequest(Exchange& exchange) {
  RequestParser& parser = exchange.parser;
  if (!co_await readRequest(parser)) co_return false;
  if (parser.failed()) {
    co_await answerAndClose(parser.failureStatus());
    co_return false;
  }
  if (!parser.complete()) {
    co_await answerAndClose(400);
    co_return false;
  }
  Request& request = parser.request();
  request.remoteAddress = remoteAddress_;
  co_return co_await answer(request, exchange);
}

// Reads until the request is whole or has failed; false when the connection ended or timed out.
asio::awaitable<bool> Connection::readRequest(RequestParser& parser) {
  bool headerSeen = false;
  for (;;) {
    auto data = buffer_.data();
    buffer_.consume(parser.feed({static_cast<const char*>(data.data()), data.size()}));
    if (parser.headerDone() && !headerSeen) {
      headerSeen = true;
      arm(writeDeadline_, Deadlines::Writing, settings_.writeTimeout);
      if (parser.failed() || parser.complete()) break;
      if (parser.expectsContinue() && !co_await writeBytes("HTTP/1.1 100 Continue\r\n\r\n")) co_return false;
    }
    if (parser.failed() || parser.complete()) break;
    auto [ec, n] = co_await socket_.async_read_some(buffer_.prepare(ReadSize), Tuple);
    if (ec) co_return false;
    buffer_.commit(n);
  }
  // The request is read: no read limit applies while it is handled and answered.
  loop_.deadlines.disarm(readDeadline_);
  co_return true;
}

// Runs the handler and sends its answer; true when the connection may serve another request.
asio::awaitable<bool> Connection::answer(const Request& request, Exchange& exchange) {
  const RequestParser& parser = exchange.parser;
  ResponseContext context;
  context.version = request.version;
  context.head = request.method == "HEAD";
  context.clientKeepsAlive = parser.keepAlive() && !closing_;
  context.request = &request;
  context.shuttingDown = settings_.shuttingDown;
  context.diagnostics = settings_.diagnostics;
  ServerResponseWriter& writer = exchange.writer;
  writer.restart(*this, std::move(context));
  std::string failure;
  try {
    co_await (*settings_.handler)(writer, request);
  } catch (const std::exception& e) {
    failure = std::string("handler failed: ") + e.what();
  } catch (...) {
    failure = "handler failed";
  }
  if (!failure.empty()) writer.abortRequest(failure);
  writer.finish();
  bool sent = !writer.aborted();
  if (sent) sent = (co_await send(writer.output())).has_value();
  loop_.deadlines.disarm(writeDeadline_);
  if (!sent) {
    closeSocket();
    co_return false;
  }
  co_return writer.keepsAlive() && !closing_;
}

asio::awaitable<Status> Connection::send(const std::vector<ResponsePiece>& pieces) {
  gather_.clear();
  for (const auto& piece : pieces) {
    std::visit([&](const auto& bytes) { gather_.emplace_back(bytes.data(), bytes.size()); }, piece);
  }
  // A view of the pieces: the write keeps its own copy of what it is given.
  auto [ec, n] = co_await asio::async_write(socket_, std::span<const asio::const_buffer>(gather_), AsMuchAsFits, Tuple);
  if (ec) co_return Fail("write tcp " + remoteAddress_ + ": " + ec.message());
  co_return Status{};
}

asio::awaitable<bool> Connection::writeBytes(std::string bytes) {
  auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(bytes), Tuple);
  co_return !ec;
}

asio::awaitable<void> Connection::answerAndClose(int status) {
  arm(writeDeadline_, Deadlines::Writing, settings_.writeTimeout);
  co_await writeBytes(PlainAnswer(11, status));
}

asio::awaitable<void> Connection::closeGracefully() {
  loop_.deadlines.disarm(writeDeadline_);
  if (!socket_.is_open()) co_return;
  boost::system::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  arm(readDeadline_, Deadlines::Lingering, LingerTime);
  std::size_t dropped = 0;
  while (dropped < LingerBytes) {
    buffer_.clear();
    auto [ec, n] = co_await socket_.async_read_some(buffer_.prepare(ReadSize), Tuple);
    if (ec) break;
    dropped += n;
  }
  loop_.deadlines.disarm(readDeadline_);
  closeSocket();
}

}  // namespace platform::http::detail
