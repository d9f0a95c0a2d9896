#pragma once

#include <libpq-fe.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/container/small_vector.hpp>
#include <chrono>
#include <deque>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.hpp"
#include "platform/memory/spares.hpp"
#include "platform/pg/detail/borrowed_socket.hpp"
#include "platform/pg/query_result.hpp"
#include "platform/pg/session_settings.hpp"
#include "platform/pg/statement.hpp"
#include "platform/pg/unique_conn.hpp"

namespace platform::pg {

namespace asio = boost::asio;

// One PostgreSQL connection driven by the loop of its executor without ever blocking it: libpq in
// non-blocking pipeline mode, its socket watched by the loop while runs are in flight. Sessions are
// set up as a
// Connection's are (SessionSettings). Only the loop's thread may use it. Many runs may be in flight
// at once: each run's statements go out behind those of the runs before it, followed by a
// synchronisation point of its own, so that the server answers the runs in turn and an error skips
// only the rest of its own run. No run waits on the server longer than the time limit: connecting,
// and each run from the moment it is sent, give up past it and leave the connection broken.
class AsyncConnection : public std::enable_shared_from_this<AsyncConnection> {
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
  static asio::awaitable<Result<std::shared_ptr<AsyncConnection>>> Connect(const SessionSettings& settings,
                                                                           Duration timeLimit = DefaultTimeLimit);
  // Takes over a session opened by a Connection (Connection::release), to be driven on executor.
  static Result<std::shared_ptr<AsyncConnection>> Adopt(asio::any_io_executor executor, UniqueConn conn,
                                                        Duration timeLimit = DefaultTimeLimit);

  AsyncConnection(Key, asio::any_io_executor executor, UniqueConn conn, Duration timeLimit);
  AsyncConnection(const AsyncConnection&) = delete;
  AsyncConnection& operator=(const AsyncConnection&) = delete;
  ~AsyncConnection();

  // How far a failed statement reaches: the rest of its run (one synchronisation point after the
  // run's last query), or no further than itself (one after each query, so that every query runs
  // whatever happened to those before it).
  enum class Reach { RestOfRun, OwnQuery };
  // What a query gets that is not run because an earlier one of its run failed.
  static constexpr const char* Skipped = "statement skipped: an earlier statement of its pipeline failed";

  // Sends every query behind those of the runs in flight and waits for their results: one round
  // trip, shared with the runs beside it. Each query has its own result or error, in the form
  // Connection::exec gives; a query after a failed one of the same run is skipped ("statement skipped:
  // an earlier statement of its pipeline failed"), and the other runs are not touched. The outer
  // error means that the connection failed while the run was in flight: every run on it fails alike,
  // and it is broken from then on. A run whose caller stops waiting (its coroutine cancelled or
  // destroyed) has its results read and dropped. The connection must outlive its runs.
  asio::awaitable<Result<Results>> run(std::span<const Query> queries, Reach reach = Reach::RestOfRun);

  // The runs sent whose results are not all in.
  std::size_t inFlight() const noexcept { return inFlight_.size(); }
  // Whether the connection is lost and can serve no more.
  bool broken() const;
  // Whether it broke because the server did not answer within the time limit.
  bool timedOut() const noexcept { return timedOut_; }
  // Takes in what the server sent to an idle connection: an idle session hears from the server only
  // when it goes away. False when the connection is broken.
  bool probe();

 private:
  struct Step;
  struct Run;
  class Waiting;

  Run& newRun(std::size_t queries);
  void recycle(Run& run);
  Status send(Run& run, const Query& query, std::size_t index);
  bool sync(Run& run);
  Status sendUnnamed(const Statement& statement, int count);
  Status flush();
  bool readable() const;
  bool tlsHoldsMore() const;
  void pump();
  bool collect();
  void record(Run& run, const Step& step, QueryResult result);
  void complete(Run& run);
  void watch();
  void arm(asio::posix::descriptor_base::wait_type kind, bool AsyncConnection::* armed);
  Status failed(std::string message);

  UniqueConn conn_;
  detail::BorrowedSocket socket_;  // after conn_: forgets the socket before PQfinish closes it
  asio::any_io_executor executor_;
  Duration timeLimit_;
  // Statement names the session knows, and those whose preparation is on its way: a run sends those
  // unprepared, so that its outcome does not hang on a preparation that may yet fail.
  std::vector<std::string_view> prepared_;
  std::vector<std::string_view> preparing_;
  std::vector<std::unique_ptr<Run>> runs_;  // every run made, kept for its memory
  // Those not in use, all of them: runs_ owns them, so none is ever dropped.
  memory::Spares<Run*> spare_{std::numeric_limits<std::size_t>::max()};
  std::deque<Run*> inFlight_;  // in the order the server answers them
  std::vector<const char*> parameterValues_;
  std::string failure_;
  bool timedOut_ = false;
  bool flushing_ = false;  // libpq holds output that the socket would not take yet
  bool readArmed_ = false;
  bool writeArmed_ = false;
};

}  // namespace platform::pg
