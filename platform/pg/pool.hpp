#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/errors/error.hpp"
#include "platform/pg/connection.hpp"

namespace platform::pg {

// A fixed set of connections opened from one connection string and lent out one at a time, so that
// concurrent callers never share a connection. A connection found broken when it is lent out is
// reconnected first, so the pool outlives a restart of the database server.
class Pool {
  struct State;

 public:
  // The exclusive use of one connection for a few statements; handed back on destruction.
  class Lease {
   public:
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

    Connection& operator*() const noexcept { return *connection_; }
    Connection* operator->() const noexcept { return connection_; }

   private:
    friend class Pool;
    Lease(State* state, Connection* connection) noexcept : state_(state), connection_(connection) {}

    State* state_;
    Connection* connection_;
  };

  // Opens all size connections at once; the first failure is returned.
  static Result<Pool> Open(const std::string& conninfo, std::size_t size);

  Pool(Pool&&) noexcept;
  Pool& operator=(Pool&&) noexcept;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool();

  // Waits until a connection is free and lends it out. Every lease must end before the pool does.
  Lease acquire();

  std::size_t size() const noexcept;

 private:
  explicit Pool(std::unique_ptr<State> state) noexcept;

  std::unique_ptr<State> state_;
};

}  // namespace platform::pg
