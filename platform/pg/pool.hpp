#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "platform/errors/error.hpp"
#include "platform/pg/async_connection.hpp"
#include "platform/pg/statement.hpp"

namespace platform::pg {

namespace detail {
struct PoolShared;
}  // namespace detail

// Up to size connections opened from one connection string, shared by the loops (io_contexts, each
// run by one thread) whose coroutines run statements on them. Each loop keeps its own connections:
// they are opened on it as its runs need them and never move to another loop. A connection carries
// the runs of many coroutines at once, up to depth of them (AsyncConnection); a loop opens another
// connection only when each of its own carries depth runs, and no loop takes more than its share
// (size divided among the loops that asked) while that would leave another without. Runs that find
// every connection of their loop full, with no place for another, wait in line; those of a loop that
// has no place for a connection at all (the database granted fewer connections than there are loops)
// run on another loop's. When the database grants fewer connections than size, the pool works with
// those it has.
// A broken connection is dropped and a new one opened when next needed; after a failed attempt the
// pool waits (0.1 s, doubling up to 1 s) before the next one, and meanwhile a loop without a
// connection fails at once with the last error. When a connection is found broken, its loop takes no
// more runs to the connections it had opened before (it closes each once its runs are done), the
// other loops check their idle ones at once (AsyncConnection::probe), and for the time limit after the
// break a loop without a connection waits out the back-off and tries again instead of failing: a
// server that went away while another host can serve costs no run an error. Connecting and each run
// are bounded by the time limit; a wait in line ends in failure once no run has finished on the loop
// for the time limit (a burst may queue longer behind runs that complete).
class Pool {
 public:
  // How many runs a connection carries at once before its loop opens another. Measured on two cores
  // under 64 concurrent requests, depths alternated: 2 served the post page faster than 1, 3, 4, 8 and
  // 16 in every round (by 5 to 43%), with a shorter tail; with the connections all open, the runs
  // beyond wait in line rather than behind one backend's pipeline.
  static constexpr std::size_t DefaultDepth = 2;

  // Opens one connection now, blocking, for the first loop that asks; its error is the pool's.
  // timeLimit bounds each connect and each run of the connections (AsyncConnection).
  static Result<std::unique_ptr<Pool>> Open(std::string conninfo, std::size_t size,
                                            AsyncConnection::Duration timeLimit = AsyncConnection::DefaultTimeLimit,
                                            std::size_t depth = DefaultDepth);

  explicit Pool(std::shared_ptr<detail::PoolShared> shared) noexcept;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  // The loops' connections stay until their io_contexts are destroyed.
  ~Pool();

  // Runs the queries on a connection of the calling coroutine's loop (AsyncConnection::run); a run
  // whose connection broke (not one out of time) is run once more on a connection opened since. Only
  // for statements that may run twice, such as reads. A run of shareable statements
  // (Sharing::IdenticalRuns) that finds one with the same statements and parameters waiting in line
  // takes a copy of that one's outcome: under a load that fills the line, a page asked for by many at
  // once costs the database one execution, which starts after all of them came. A run of shareable
  // statements that leaves the line for a connection takes along (up to three) runs in line with the
  // same statements and a query in common: they go out as one run, each distinct query once and each
  // with a synchronisation point of its own, the i-th queries of all before the (i+1)-th of any, and
  // each run gets what it would have got alone (the rest of it skipped after its first failure).
  asio::awaitable<Result<AsyncConnection::Results>> run(std::span<const Query> queries);

  std::size_t size() const noexcept;

 private:
  std::shared_ptr<detail::PoolShared> shared_;
};

}  // namespace platform::pg
