#include "platform/pg/pool.hpp"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace platform::pg {

// What the pool and its leases share; it stays in place when the pool object is moved.
struct Pool::State {
  std::vector<Connection> connections;
  std::vector<Connection*> idle;
  std::mutex mutex;
  std::condition_variable returned;

  void giveBack(Connection* connection) {
    {
      std::lock_guard lock(mutex);
      idle.push_back(connection);
    }
    returned.notify_one();
  }
};

Pool::Lease::Lease(Lease&& other) noexcept : state_(other.state_), connection_(other.connection_) {
  other.state_ = nullptr;
  other.connection_ = nullptr;
}

Pool::Lease::~Lease() {
  if (state_ != nullptr) state_->giveBack(connection_);
}

Pool::Pool(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
Pool::Pool(Pool&&) noexcept = default;
Pool& Pool::operator=(Pool&&) noexcept = default;
Pool::~Pool() = default;

Result<Pool> Pool::Open(const std::string& conninfo, std::size_t size) {
  if (size == 0) return fail("a connection pool needs at least one connection");
  auto state = std::make_unique<State>();
  state->connections.reserve(size);  // the idle list points into it, so it must never grow
  for (std::size_t i = 0; i < size; ++i) {
    auto connection = Connection::Open(conninfo);
    if (!connection) return std::unexpected(connection.error());
    state->connections.push_back(std::move(*connection));
  }
  for (auto& connection : state->connections) state->idle.push_back(&connection);
  return Pool(std::move(state));
}

Pool::Lease Pool::acquire() {
  Connection* connection = nullptr;
  {
    std::unique_lock lock(state_->mutex);
    state_->returned.wait(lock, [this] { return !state_->idle.empty(); });
    connection = state_->idle.back();
    state_->idle.pop_back();
  }
  Lease lease(state_.get(), connection);
  // One attempt only: if the server is still away, the caller's statement fails with libpq's message.
  if (connection->broken()) (void)connection->reset();
  return lease;
}

std::size_t Pool::size() const noexcept { return state_->connections.size(); }

}  // namespace platform::pg
