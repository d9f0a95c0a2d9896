#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/container/small_vector.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/errors/error.hpp"
#include "platform/pg/async_connection.hpp"
#include "platform/pg/session_settings.hpp"
#include "platform/pg/statement.hpp"
#include "platform/pg/unique_conn.hpp"

// The state behind a Pool: what its loops share, and each loop's own connections.
namespace platform::pg::detail {

class PoolLoop;

// What the loops of one pool share; all but settings, size, depth and timeLimit are guarded by mutex.
struct PoolShared {
  PoolShared(SessionSettings settings, std::size_t size, std::size_t depth, AsyncConnection::Duration timeLimit,
             UniqueConn first)
      : settings(std::move(settings)),
        size(size),
        depth(depth),
        timeLimit(timeLimit),
        spare(std::move(first)),
        capacity(size) {}

  // Each loop's share: the capacity divided among the loops that asked, rounded up.
  std::size_t quota() const { return (capacity + loops.size() - 1) / std::max<std::size_t>(loops.size(), 1); }

  const SessionSettings settings;
  const std::size_t size;
  const std::size_t depth;
  const AsyncConnection::Duration timeLimit;

  std::mutex mutex;
  UniqueConn spare;  // opened at start-up, until the first loop takes it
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
  using Connection = std::shared_ptr<AsyncConnection>;

  PoolLoop(std::shared_ptr<PoolShared> shared, asio::any_io_executor executor);
  PoolLoop(const PoolLoop&) = delete;
  PoolLoop& operator=(const PoolLoop&) = delete;
  ~PoolLoop();

  // Runs the queries on a connection of this loop, and once more on a connection opened since when
  // the first broke; on another loop's when this one has no place for a connection, unless the run
  // was handed over from another loop already. A run whose statements all allow it
  // (Sharing::IdenticalRuns) and that finds an identical one waiting in line takes a copy of that
  // one's outcome instead; it runs on its own if that one's caller leaves before the answer. Such a
  // run, when it leaves the line for a connection, takes along the runs in line with the same
  // statements and a query in common: all go out as one run, each distinct query once.
  asio::awaitable<Result<AsyncConnection::Results>> run(std::span<const Query> queries, bool handedOver = false);
  // The loop's io_context shuts down: idle connections close now, the others once their runs are done.
  void close();

 private:
  using Outcome = Result<AsyncConnection::Results>;
  struct Waiter;
  struct Lead;
  struct Follower;
  // Where a run goes: a connection of this loop, or another loop.
  struct Placement {
    Connection connection;
    PoolLoop* lender = nullptr;
    asio::any_io_executor lenderExecutor{};
    bool carried = false;  // taken along by a run that left the line: its answer comes from there
  };
  struct Decision {
    enum { Open, Wait, Borrow, Pause, Failover, Fail } next;
    UniqueConn spare;
    Error error{""};
    PoolLoop* lender = nullptr;
    asio::any_io_executor lenderExecutor{};
  };

  asio::awaitable<Outcome> runOwn(std::span<const Query> queries, bool handedOver, Lead& lead);
  Lead* joinable(std::span<const Query> queries, std::size_t key);
  asio::awaitable<std::optional<Outcome>> follow(Lead& lead);
  void takeAlong(Lead& lead);
  asio::awaitable<Outcome> runCarrying(AsyncConnection& connection, Lead& lead, bool mayRetry);
  asio::awaitable<std::optional<Outcome>> waitForCarrier(Lead& lead);
  asio::awaitable<Result<Placement>> place(bool handedOver, Lead& lead);
  Connection* roomiest();
  Decision decide(bool handedOver);
  asio::awaitable<Result<Connection>> open(UniqueConn spare);
  void connected(bool opened);
  void openFailed(const Error& error);
  void finished(const Connection& connection);
  void dropFinished();
  void retire(std::size_t index);
  void remove(std::vector<Connection>& from, std::size_t index);
  void drop();
  void brokeLink(bool timedOut);
  bool failingOver();
  void checkIdle();
  void trim();
  void wakeOneToRetry();
  void wakeAllToRetry();
  bool ownsAny();
  asio::awaitable<void> pauseUntilRetry();
  asio::awaitable<bool> waitInLine(Waiter& waiter);
  bool askOthersToTrim();
  PoolLoop* lender();

  std::shared_ptr<PoolShared> shared_;
  const asio::any_io_executor executor_;
  std::vector<Connection> connections_;  // open and taking runs
  std::vector<Connection> retiring_;     // taking no more runs: closed once those they carry are done
  std::deque<Waiter*> waiters_;
  // The shareable runs waiting in line, by the key of their queries: one for each key.
  boost::unordered_flat_map<std::size_t, Lead*> leadsInLine_;
  std::chrono::steady_clock::time_point lastReturn_;  // when a run last finished on a working connection
  bool closing_ = false;
  std::size_t owned_ = 0;       // open, retiring or being opened; under the shared mutex
  std::size_t connecting_ = 0;  // being opened; under the shared mutex
};

}  // namespace platform::pg::detail
