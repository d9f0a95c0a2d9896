#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/errors/error.hpp"

namespace platform::http {

// Hands one response's bytes from the worker thread that runs the handler to the connection that
// sends them. The worker may block until its bytes are out; the connection never blocks.
class ResponseChannel : public std::enable_shared_from_this<ResponseChannel> {
 public:
  // Bytes owned by the batch, or bytes that outlive the response (sent without a copy).
  using Piece = std::variant<std::string, std::string_view>;

  struct Batch {
    std::vector<Piece> pieces;
    bool last = false;        // the response ends with this batch
    bool keep_alive = false;  // with last: the connection may serve another request
    bool abort = false;       // send nothing more and close the connection
  };

  explicit ResponseChannel(boost::asio::any_io_executor connection_executor);

  // Worker side, any thread. Queues a batch; when told to wait, returns only once the connection has
  // written it. Fails when the connection failed to write or has gone.
  Status send(Batch batch, bool wait_until_written);

  // Connection side, on the connection's executor. The next batch, waiting on the timer until one comes.
  boost::asio::awaitable<Batch> next(boost::asio::steady_timer& wake_up);
  // The batch taken last went out.
  void written();
  void write_failed(const Error& error);
  // The connection takes nothing more; blocked and later senders fail.
  void close();

 private:
  std::optional<Batch> take();
  void wake_connection();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Batch> pending_;
  std::uint64_t queued_ = 0;
  std::uint64_t written_ = 0;
  std::optional<Error> failure_;
  bool closed_ = false;
  boost::asio::any_io_executor executor_;
  // Touched only on the connection's executor.
  boost::asio::steady_timer* waiting_timer_ = nullptr;
};

}  // namespace platform::http
