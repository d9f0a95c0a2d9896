#pragma once

#include <libpq-fe.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/container/small_vector.hpp>
#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.hpp"
#include "platform/pg/detail/borrowed_socket.hpp"
#include "platform/pg/query_result.hpp"
#include "platform/pg/session_settings.hpp"
#include "platform/pg/statement.hpp"

namespace platform::pg {

namespace asio = boost::asio;

// One PostgreSQL connection driven by the loop of its executor without ever blocking it: libpq in
// non-blocking pipeline mode, its socket waited on by the loop. Sessions are set up as a Connection's
// are (SessionSettings). Only the loop's thread may use it, and one run at a time. No wait on the
// server lasts longer than the time limit: connecting, and each run, give up past it and leave the
// connection broken.
class AsyncConnection {
  struct Key {
    explicit Key() = default;
  };

 public:
  // The results of a run of up to four statements stay inside the value, off the heap.
  using Results = boost::container::small_vector<Result<QueryResult>, 4>;
  using Duration = std::chrono::steady_clock::duration;

  // A request may meet two waits (a connection being opened, then its statements; or a place in line,
  // then connecting), and its answer has to leave within the HTTP server's 10 s write timeout.
  static constexpr Duration DefaultTimeLimit = std::chrono::seconds(4);

  // Connects on the calling coroutine's executor; the error is libpq's message. settings must outlive
  // the call.
  static asio::awaitable<Result<std::unique_ptr<AsyncConnection>>> Connect(const SessionSettings& settings,
                                                                           Duration timeLimit = DefaultTimeLimit);
  // Takes over a session opened by a Connection (Connection::release), to be driven on executor.
  static Result<std::unique_ptr<AsyncConnection>> Adopt(asio::any_io_executor executor, PGconn* conn,
                                                        Duration timeLimit = DefaultTimeLimit);

  AsyncConnection(Key, asio::any_io_executor executor, PGconn* conn, Duration timeLimit);
  AsyncConnection(const AsyncConnection&) = delete;
  AsyncConnection& operator=(const AsyncConnection&) = delete;
  ~AsyncConnection();

  // Sends every query in one pipeline and waits for all their results: one round trip. Each query has
  // its own result or error, in the form Connection::exec gives; a query after a failed one is
  // skipped ("statement skipped: an earlier statement of its pipeline failed"). The outer error means
  // that the connection failed; it is broken from then on.
  asio::awaitable<Result<Results>> run(std::span<const Query> queries);

  // Whether the connection is lost (or was left in the middle of a run) and can serve no more.
  bool broken() const;
  // Whether it broke because the server did not answer within the time limit.
  bool timedOut() const noexcept { return timedOut_; }
  // Checks an idle connection without a round trip: an idle session hears from the server only when
  // it goes away, so anything to read (or a closed socket) leaves the connection broken. False when
  // broken.
  bool probe();

 private:
  struct Finish {
    void operator()(PGconn* conn) const noexcept { PQfinish(conn); }
  };
  struct Step;

  Status send(const Query& query, std::size_t index);
  asio::awaitable<Status> receive(Results& results);
  Status collect(std::size_t& next, bool& synced, Results& results);
  void record(const Step& step, QueryResult result, Results& results);
  asio::awaitable<Status> waitForServer(bool writing);
  Status failed(std::string message);

  std::unique_ptr<PGconn, Finish> conn_;
  detail::BorrowedSocket socket_;  // after conn_: forgets the socket before PQfinish closes it
  asio::steady_timer deadline_;    // of the current run
  Duration timeLimit_;
  std::vector<std::string_view> prepared_;  // names of the statements this session knows
  // The current run's steps and one query's parameters, kept from run to run for their memory.
  std::vector<Step> steps_;
  std::vector<const char*> parameterValues_;
  std::string failure_;
  bool running_ = false;
  bool timedOut_ = false;
};

}  // namespace platform::pg
