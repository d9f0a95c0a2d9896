#include "platform/http/detail/connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <exception>
#include <optional>
#include <span>
#include <variant>

#include "platform/http/detail/connection_registry.hpp"
#include "platform/http/detail/response_head.hpp"

namespace platform::http {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kFirstReadSize = 512;
constexpr std::size_t kReadSize = 4096;
// What is read and dropped after the answer, before the close, so that the close does not reset the
// connection under an answer the client has yet to read.
constexpr std::size_t kLingerBytes = 256 * 1024;
constexpr auto kLingerTime = std::chrono::milliseconds(500);

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

std::string endpoint_text(const asio::ip::tcp::socket& socket) {
  boost::system::error_code ec;
  auto endpoint = socket.remote_endpoint(ec);
  if (ec) return "unknown";
  auto address = endpoint.address();
  std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(endpoint.port());
}

// When a time-out of this length ends: none for zero or less (no limit) or for one too long to count.
std::optional<std::chrono::steady_clock::time_point> deadlineOrNone(std::chrono::nanoseconds timeout) {
  using Clock = std::chrono::steady_clock;
  if (timeout <= std::chrono::nanoseconds::zero() || timeout >= Clock::duration::max() / 2) return std::nullopt;
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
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
      remote_address_(endpoint_text(socket_)),
      read_deadline_([this] { close_socket(); }),
      write_deadline_([this] { close_socket(); }) {
  // Reads made without waiting must never block the loop.
  boost::system::error_code ignored;
  socket_.non_blocking(true, ignored);
}

asio::awaitable<void> Connection::serve(std::shared_ptr<Connection> self) {
  Unregister unregister{*self->settings_.registry, self.get()};
  // The first request must arrive within the read time-out, counted from the accept.
  self->arm(self->read_deadline_, detail::Deadlines::reading, self->settings_.read_timeout);
  for (bool first = true;; first = false) {
    if (!co_await self->wait_for_request(first)) break;
    if (!co_await self->serve_request()) break;
  }
  co_await self->close_gracefully();
}

void Connection::close_soon(bool even_if_busy) {
  asio::post(socket_.get_executor(), [self = shared_from_this(), even_if_busy] {
    self->closing_ = true;
    if (self->idle_ || even_if_busy) self->close_socket();
  });
}

void Connection::close_socket() {
  boost::system::error_code ignored;
  socket_.close(ignored);
}

void Connection::arm(detail::Deadline& deadline, detail::Deadlines::Kind kind, std::chrono::nanoseconds timeout) {
  auto at = deadlineOrNone(timeout);
  if (!at) {
    loop_.deadlines.disarm(deadline);
    return;
  }
  loop_.deadlines.arm(deadline, kind, *at);
}

// Waits for the first bytes of the next request: the idle time-out applies between requests, the
// read time-out (counted from the accept) before the first. An idle connection holds no read buffer.
asio::awaitable<bool> Connection::wait_for_request(bool first) {
  if (buffer_.size() > 0) {
    arm(read_deadline_, detail::Deadlines::reading, settings_.read_timeout);
    co_return true;
  }
  if (closing_ || settings_.shutting_down->load()) co_return false;
  loop_.read_buffers.give_back(std::move(buffer_));
  buffer_ = boost::beast::flat_buffer();
  if (!first) {
    auto idle_timeout =
        settings_.idle_timeout > std::chrono::nanoseconds::zero() ? settings_.idle_timeout : settings_.read_timeout;
    arm(read_deadline_, settings_.idle_timeout > std::chrono::nanoseconds::zero() ? detail::Deadlines::idle
                                                                                  : detail::Deadlines::reading,
        idle_timeout);
  }
  idle_ = true;
  bool arrived = co_await read_first_bytes();
  idle_ = false;
  if (arrived && !first) arm(read_deadline_, detail::Deadlines::reading, settings_.read_timeout);
  co_return arrived;
}

// Waits until the socket is readable, then reads what is there into a buffer lent by the loop.
asio::awaitable<bool> Connection::read_first_bytes() {
  for (;;) {
    auto [waited] = co_await socket_.async_wait(asio::ip::tcp::socket::wait_read, kTuple);
    if (waited) co_return false;
    buffer_ = loop_.read_buffers.take();
    boost::system::error_code ec;
    std::size_t n = socket_.read_some(buffer_.prepare(kFirstReadSize), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      loop_.read_buffers.give_back(std::move(buffer_));
      buffer_ = boost::beast::flat_buffer();
      continue;
    }
    if (ec) co_return false;
    buffer_.commit(n);
    co_return true;
  }
}

asio::awaitable<bool> Connection::serve_request() {
  RequestParser parser;
  if (!co_await read_request(parser)) co_return false;
  if (parser.failed()) {
    co_await answer_and_close(parser.failure_status());
    co_return false;
  }
  auto request = parser.take();
  if (!request) {
    co_await answer_and_close(400);
    co_return false;
  }
  request->remote_address = remote_address_;
  co_return co_await answer(*request, parser);
}

// Reads until the request is whole or has failed; false when the connection ended or timed out.
asio::awaitable<bool> Connection::read_request(RequestParser& parser) {
  bool header_seen = false;
  for (;;) {
    auto data = buffer_.data();
    buffer_.consume(parser.feed({static_cast<const char*>(data.data()), data.size()}));
    if (parser.header_done() && !header_seen) {
      header_seen = true;
      arm(write_deadline_, detail::Deadlines::writing, settings_.write_timeout);
      if (parser.failed() || parser.complete()) break;
      if (parser.expects_continue() && !co_await write_bytes("HTTP/1.1 100 Continue\r\n\r\n")) co_return false;
    }
    if (parser.failed() || parser.complete()) break;
    auto [ec, n] = co_await socket_.async_read_some(buffer_.prepare(kReadSize), kTuple);
    if (ec) co_return false;
    buffer_.commit(n);
  }
  // The request is read: no read limit applies while it is handled and answered.
  loop_.deadlines.disarm(read_deadline_);
  co_return true;
}

// Runs the handler and sends its answer; true when the connection may serve another request.
asio::awaitable<bool> Connection::answer(const Request& request, const RequestParser& parser) {
  ResponseContext context;
  context.version = request.version;
  context.head = request.method == "HEAD";
  context.client_keeps_alive = parser.keep_alive() && !closing_;
  context.request = &request;
  context.shutting_down = settings_.shutting_down;
  context.diagnostics = settings_.diagnostics;
  ServerResponseWriter writer(*this, std::move(context));
  std::string failure;
  try {
    co_await (*settings_.handler)(writer, request);
  } catch (const std::exception& e) {
    failure = std::string("handler failed: ") + e.what();
  } catch (...) {
    failure = "handler failed";
  }
  if (!failure.empty()) writer.abort_request(failure);
  writer.finish();
  bool sent = !writer.aborted();
  if (sent) sent = (co_await send(writer.output())).has_value();
  loop_.deadlines.disarm(write_deadline_);
  if (!sent) {
    close_socket();
    co_return false;
  }
  co_return writer.keeps_alive() && !closing_;
}

asio::awaitable<Status> Connection::send(const std::vector<ResponsePiece>& pieces) {
  gather_.clear();
  for (const auto& piece : pieces) {
    std::visit([&](const auto& bytes) { gather_.emplace_back(bytes.data(), bytes.size()); }, piece);
  }
  // A view of the pieces: the write keeps its own copy of what it is given.
  auto [ec, n] = co_await asio::async_write(socket_, std::span<const asio::const_buffer>(gather_), kTuple);
  if (ec) co_return fail("write tcp " + remote_address_ + ": " + ec.message());
  co_return Status{};
}

asio::awaitable<bool> Connection::write_bytes(std::string bytes) {
  auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(bytes), kTuple);
  co_return !ec;
}

asio::awaitable<void> Connection::answer_and_close(int status) {
  arm(write_deadline_, detail::Deadlines::writing, settings_.write_timeout);
  co_await write_bytes(PlainAnswer(11, status));
}

asio::awaitable<void> Connection::close_gracefully() {
  loop_.deadlines.disarm(write_deadline_);
  if (!socket_.is_open()) co_return;
  boost::system::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  arm(read_deadline_, detail::Deadlines::lingering, kLingerTime);
  std::size_t dropped = 0;
  while (dropped < kLingerBytes) {
    buffer_.clear();
    auto [ec, n] = co_await socket_.async_read_some(buffer_.prepare(kReadSize), kTuple);
    if (ec) break;
    dropped += n;
  }
  loop_.deadlines.disarm(read_deadline_);
  close_socket();
}

}  // namespace platform::http
