#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/errors/error.hpp"
#include "platform/pg/async_connection.hpp"
#include "platform/pg/statement.hpp"

namespace platform::pg {

namespace detail {
struct PoolShared;
class PoolLoop;
}  // namespace detail

// Up to size connections opened from one connection string, shared by the loops (io_contexts, each
// run by one thread) whose coroutines ask for them. Each loop keeps its own connections: they are
// opened on it as its requests need them and never move to another loop. No loop takes more than
// its share (size divided among the loops that asked) while that would leave another without, and
// when the database grants fewer connections than size, the pool works with those it has.
// A broken connection is dropped and a new one opened when next needed; after a failed attempt the
// pool waits (0.1 s, doubling up to 1 s) before the next one, and meanwhile a loop without a
// connection fails at once with the last error. When a connection is found broken, its loop closes
// its idle connections and those it lent before (they are opened afresh as needed), the other loops
// check their idle ones at once (AsyncConnection::probe), and for the time limit after the break a
// loop without a connection waits out the back-off and tries again instead of failing: a server that
// went away while another host can serve costs no run an error. Connecting and each run are bounded
// by the time limit; a wait in line ends in failure once no connection has come back to the loop for
// the time limit (a burst may queue longer behind runs that complete).
class Pool {
 public:
  // The exclusive use of one connection for a few statements; handed back on destruction, or closed
  // when broken. A lease must end before its loop's io_context is destroyed.
  class Lease {
   public:
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

    AsyncConnection& operator*() const noexcept { return *connection_; }
    AsyncConnection* operator->() const noexcept { return connection_.get(); }

   private:
    friend class detail::PoolLoop;
    Lease(detail::PoolLoop* loop, std::unique_ptr<AsyncConnection> connection, std::uint64_t generation) noexcept;

    detail::PoolLoop* loop_;
    std::unique_ptr<AsyncConnection> connection_;
    std::uint64_t generation_;  // the loop's when lent: a break on the loop since then closes it on return
  };

  // Opens one connection now, blocking, for the first loop that asks; its error is the pool's.
  // timeLimit bounds each connect and each run of the connections (AsyncConnection).
  static Result<std::unique_ptr<Pool>> Open(std::string conninfo, std::size_t size,
                                            AsyncConnection::Duration timeLimit = AsyncConnection::DefaultTimeLimit);

  explicit Pool(std::shared_ptr<detail::PoolShared> shared) noexcept;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  // The loops' connections stay until their io_contexts are destroyed.
  ~Pool();

  // Lends a connection of the calling coroutine's loop, waiting (up to the time limit) for one to come
  // back when the loop has its share in use.
  asio::awaitable<Result<Lease>> acquire();
  // acquire, then AsyncConnection::run; a run whose connection broke (not one out of time) is run once
  // more on a connection opened since. Only for statements that may run twice, such as reads.
  asio::awaitable<Result<AsyncConnection::Results>> run(std::span<const Query> queries);

  std::size_t size() const noexcept;

 private:
  std::shared_ptr<detail::PoolShared> shared_;
};

}  // namespace platform::pg
