/*
 * Serves one TCP connection as a coroutine: wait for bytes, parse a request, run the handler, send
 * the answer, and repeat until an error, a shutdown or an answer that ends the connection. Bytes
 * read past one request stay in buffer_ and begin the next. Reads and writes share the stream's
 * single expiry, so each operation sets it from read_deadline_, write_deadline_ or an idle limit
 * first. The steps report by bool whether to go on, and serve() does the final close.
 */
#include "platform/http/connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <exception>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <exception>
#include <vector>

#include "platform/http/connection_registry.hpp"
#include "platform/http/request_parser.hpp"
#include "platform/http/response_head.hpp"
#include "platform/http/server_response_writer.hpp"

namespace platform::http {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kFirstReadSize = 512;
constexpr std::size_t kReadSize = 4096;
// What is read and dropped after the answer, before the close, so that the close does not reset the
// connection under an answer the client has yet to read.
constexpr std::size_t kLingerBytes = 256 * 1024;
// Set once before the draining loop, so it bounds the whole linger and not each read.
constexpr auto kLingerTime = std::chrono::milliseconds(500);

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// A timeout of zero or less sets no limit.
Clock::time_point deadline_after(std::chrono::nanoseconds timeout) {
  auto now = Clock::now();
  // The second test keeps the addition below from overflowing when the timeout is huge; such a
  // timeout counts as no limit.
  if (timeout <= std::chrono::nanoseconds::zero() || timeout >= Clock::time_point::max() - now) {
    return Clock::time_point::max();
  }
  return now + std::chrono::duration_cast<Clock::duration>(timeout);
}

std::string endpoint_text(const asio::ip::tcp::socket& socket) {
  boost::system::error_code ec;
  auto endpoint = socket.remote_endpoint(ec);
  // The peer may already be gone, in which case the socket has no remote endpoint. An IPv6 host is
  // bracketed to set its colons apart from the port's, as in "[::1]:8080".
  if (ec) return "unknown";
  auto address = endpoint.address();
  std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(endpoint.port());
}

// Removes the connection from the registry however serve() ends, by return or by exception.
struct Unregister {
  ConnectionRegistry& registry;
  const Connection* connection;
  ~Unregister() { registry.remove(connection); }
};

}  // namespace

Connection::Connection(asio::ip::tcp::socket socket, const ConnectionSettings& settings)
    : stream_(std::move(socket)), settings_(settings), remote_address_(endpoint_text(stream_.socket())) {}

// Static with an owning pointer, so that the coroutine frame keeps the connection alive across
// suspensions. The parameter outlives the local guard, so the object still exists when it is
// unregistered.
asio::awaitable<void> Connection::serve(std::shared_ptr<Connection> self) {
  Unregister unregister{*self->settings_.registry, self.get()};
  self->read_deadline_ = deadline_after(self->settings_.read_timeout);
  for (bool first = true;; first = false) {
    if (!co_await self->wait_for_request(first)) break;
    if (!co_await self->serve_request()) break;
    // An idle connection keeps no buffer.
    if (self->buffer_.size() == 0) self->buffer_ = boost::beast::flat_buffer();
  }
  co_await self->close_gracefully();
}

// Posted to the connection's executor so that the flags and the stream are not touched from the
// calling thread. Closing an idle stream fails its pending read, which ends serve(); a busy
// connection finishes its answer and then sees closing_.
void Connection::close_soon(bool even_if_busy) {
  asio::post(executor(), [self = shared_from_this(), even_if_busy] {
    self->closing_ = true;
    if (self->idle_ || even_if_busy) self->stream_.close();
  });
}

// Waits for the first bytes of the next request: the idle time-out applies between requests, the
// read time-out (counted from the accept) before the first.
asio::awaitable<bool> Connection::wait_for_request(bool first) {
  if (!first) read_deadline_ = deadline_after(settings_.read_timeout);
  // Bytes left over from the previous read already begin a request, and waiting for more could
  // stall on a client that has sent everything.
  if (buffer_.size() > 0) co_return true;
  if (closing_ || settings_.shutting_down->load()) co_return false;
  idle_ = true;
  auto idle_timeout =
      settings_.idle_timeout > std::chrono::nanoseconds::zero() ? settings_.idle_timeout : settings_.read_timeout;
  stream_.expires_at(first ? read_deadline_ : deadline_after(idle_timeout));
  auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(kFirstReadSize), kTuple);
  idle_ = false;
  if (ec) co_return false;
  buffer_.commit(n);
  // Restarted once bytes arrive, so that the time spent idle is not charged to reading the
  // request.
  if (!first) read_deadline_ = deadline_after(settings_.read_timeout);
  co_return true;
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
    // Fed before any read because the buffer already holds the first bytes. Only what the parser
    // took is consumed; the rest belongs to the next request.
    buffer_.consume(parser.feed({static_cast<const char*>(data.data()), data.size()}));
    if (parser.header_done() && !header_seen) {
      header_seen = true;
      // Counted from the end of the header, so the rest of the body and the handler use it up too:
      // with a 10 s limit, a 4 s body and a 3 s handler leave 3 s for sending.
      write_deadline_ = deadline_after(settings_.write_timeout);
      if (parser.failed() || parser.complete()) co_return true;
      if (parser.expects_continue() && !co_await write_bytes("HTTP/1.1 100 Continue\r\n\r\n")) co_return false;
    }
    if (parser.failed() || parser.complete()) co_return true;
    stream_.expires_at(read_deadline_);
    auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(kReadSize), kTuple);
    if (ec) co_return false;
    buffer_.commit(n);
  }
}

// Runs the handler and sends its answer; true when the connection may serve another request.
asio::awaitable<bool> Connection::answer(const Request& request, const RequestParser& parser) {
  ResponseContext context;
  context.version = request.version;
  context.head = request.method == "HEAD";
  context.client_keeps_alive = parser.keep_alive() && !closing_;
  context.request = &request;
  context.shutting_down = settings_.shutting_down;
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
  // An aborted answer skips this send, and the stream is closed at once, so close_gracefully()
  // finds it closed and does not linger.
  if (writer.aborted() || !co_await send(writer.output())) {
    stream_.close();
    co_return false;
  }
  // Read again here because close_soon() may have taken effect while the handler or the send was
  // suspended.
  co_return writer.keeps_alive() && !closing_;
}

asio::awaitable<Status> Connection::send(const std::vector<ResponsePiece>& pieces) {
  // The gathered buffers only point into the pieces, which must stay alive and unchanged until the
  // write completes.
  gather_.clear();
  for (const auto& piece : pieces) {
    std::visit([&](const auto& bytes) { gather_.emplace_back(bytes.data(), bytes.size()); }, piece);
  }
  stream_.expires_at(write_deadline_);
  auto [ec, n] = co_await asio::async_write(stream_, gather_, kTuple);
  if (ec) co_return fail("write tcp " + remote_address_ + ": " + ec.message());
  co_return Status{};
}

// Takes the bytes by value so that the coroutine frame owns them during the write.
asio::awaitable<bool> Connection::write_bytes(std::string bytes) {
  stream_.expires_at(write_deadline_);
  auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(bytes), kTuple);
  // Puts back the read limit, as the body may still have to be read after an interim answer.
  stream_.expires_at(read_deadline_);
  co_return !ec;
}

asio::awaitable<void> Connection::answer_and_close(int status) {
  // A request can fail before its header is done, when the write deadline is still unset or left
  // from the previous request.
  write_deadline_ = deadline_after(settings_.write_timeout);
  co_await write_bytes(PlainAnswer(11, status));
}

asio::awaitable<void> Connection::close_gracefully() {
  auto& socket = stream_.socket();
  // Already closed by close_soon(), a failed answer or an expired time-out.
  if (!socket.is_open()) co_return;
  boost::system::error_code ignored;
  socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  stream_.expires_after(kLingerTime);
  std::size_t dropped = 0;
  // Ends when the client closes, on an error or time-out, or after 256 KiB, which is 64 full reads
  // of 4096 bytes.
  while (dropped < kLingerBytes) {
    buffer_.clear();
    auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(kReadSize), kTuple);
    if (ec) break;
    dropped += n;
  }
  stream_.close();
}

}  // namespace platform::http
