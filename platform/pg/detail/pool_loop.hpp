#pragma once

#include <libpq-fe.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/errors/error.hpp"
#include "platform/pg/async_connection.hpp"
#include "platform/pg/pool.hpp"
#include "platform/pg/session_settings.hpp"

// The state behind a Pool: what its loops share, and each loop's own connections.
namespace platform::pg::detail {

struct FinishConnection {
  void operator()(PGconn* conn) const noexcept { PQfinish(conn); }
};
using OwnedConnection = std::unique_ptr<PGconn, FinishConnection>;

// What the loops of one pool share; all but settings, size and timeLimit are guarded by mutex.
struct PoolShared {
  PoolShared(SessionSettings settings, std::size_t size, AsyncConnection::Duration timeLimit, PGconn* first)
      : settings(std::move(settings)), size(size), timeLimit(timeLimit), spare(first), capacity(size) {}

  // Each loop's share: the capacity divided among the loops that asked, rounded up.
  std::size_t quota() const { return (capacity + loops.size() - 1) / std::max<std::size_t>(loops.size(), 1); }

  const SessionSettings settings;
  const std::size_t size;
  const AsyncConnection::Duration timeLimit;

  std::mutex mutex;
  OwnedConnection spare;  // opened at start-up, until the first loop takes it
  std::vector<PoolLoop*> loops;
  std::size_t total = 1;  // open or being opened, in all loops, the spare included
  std::size_t capacity;   // size, or fewer once the database refused more
  std::optional<Error> lastError;
  std::chrono::steady_clock::time_point retryAt{};
  std::chrono::steady_clock::duration backoff{};
  // Until then a connection broke lately: the server may be on its way to another host, so a loop
  // without a connection waits out the back-off instead of failing at once.
  std::chrono::steady_clock::time_point failoverUntil{};
};

// The connections of one pool on one loop. Used by the loop's thread only, except for the counts
// that PoolShared's mutex guards and for the work other loops post to it.
class PoolLoop {
 public:
  PoolLoop(std::shared_ptr<PoolShared> shared, asio::any_io_executor executor);
  PoolLoop(const PoolLoop&) = delete;
  PoolLoop& operator=(const PoolLoop&) = delete;
  ~PoolLoop();

  asio::awaitable<Result<Pool::Lease>> acquire();
  void release(std::unique_ptr<AsyncConnection> connection, std::uint64_t generation);
  // The loop's io_context shuts down: idle connections close now, lent ones when they come back.
  void close();

 private:
  struct Waiter;
  struct Decision {
    enum { Open, Wait, Pause, Failover, Fail } next;
    OwnedConnection spare;
    Error error{""};
  };

  Decision decide();
  asio::awaitable<Result<Pool::Lease>> open(OwnedConnection spare);
  void connected(bool opened);
  void openFailed(const Error& error);
  Pool::Lease lend(std::unique_ptr<AsyncConnection> connection);
  void drop();
  void dropIdle();
  void brokeLink(bool timedOut);
  bool failingOver();
  void checkIdle();
  void trim();
  void wakeOneToRetry();
  void wakeAllToRetry();
  bool ownsAny();
  asio::awaitable<void> pauseUntilRetry();
  asio::awaitable<bool> waitInLine(Waiter& waiter);
  bool overQuota();
  bool askOthersToTrim();

  std::shared_ptr<PoolShared> shared_;
  const asio::any_io_executor executor_;
  std::vector<std::unique_ptr<AsyncConnection>> idle_;
  std::uint64_t generation_ = 0;  // counts the broken connections found on this loop
  std::deque<Waiter*> waiters_;
  std::chrono::steady_clock::time_point lastReturn_;  // when a connection last came back in working order
  bool closing_ = false;
  std::size_t owned_ = 0;       // idle, lent or being opened; under the shared mutex
  std::size_t connecting_ = 0;  // being opened; under the shared mutex
  bool starved_ = false;        // waits for another loop to give up a place; under the shared mutex
};

}  // namespace platform::pg::detail
