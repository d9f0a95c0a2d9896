#include "platform/pg/pool.hpp"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/this_coro.hpp>
#include <unordered_map>

#include "platform/pg/connection.hpp"
#include "platform/pg/detail/pool_loop.hpp"

namespace platform::pg {

namespace {

// Each io_context's share of every pool used on it; it goes with the io_context.
class LoopService : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit LoopService(asio::execution_context& context) : service(context) {}

  detail::PoolLoop& loopOf(const std::shared_ptr<detail::PoolShared>& shared, const asio::any_io_executor& executor) {
    auto& loop = loops_[shared.get()];
    if (!loop) loop = std::make_unique<detail::PoolLoop>(shared, executor);
    return *loop;
  }

 private:
  void shutdown() override {
    for (auto& [shared, loop] : loops_) loop->close();
  }

  std::unordered_map<const detail::PoolShared*, std::unique_ptr<detail::PoolLoop>> loops_;
};

}  // namespace

Pool::Lease::Lease(detail::PoolLoop* loop, std::unique_ptr<AsyncConnection> connection,
                   std::uint64_t generation) noexcept
    : loop_(loop), connection_(std::move(connection)), generation_(generation) {}

Pool::Lease::Lease(Lease&& other) noexcept
    : loop_(other.loop_), connection_(std::move(other.connection_)), generation_(other.generation_) {}

Pool::Lease::~Lease() {
  if (connection_) loop_->release(std::move(connection_), generation_);
}

Result<std::unique_ptr<Pool>> Pool::Open(std::string conninfo, std::size_t size, AsyncConnection::Duration timeLimit) {
  if (size == 0) return Fail("a connection pool needs at least one connection");
  auto settings = SessionSettings::For(conninfo);
  if (!settings) return Fail(settings.error());
  auto first = Connection::Open(conninfo);
  if (!first) return Fail(first.error());
  auto shared = std::make_shared<detail::PoolShared>(std::move(*settings), size, timeLimit, first->release());
  return std::make_unique<Pool>(std::move(shared));
}

Pool::Pool(std::shared_ptr<detail::PoolShared> shared) noexcept : shared_(std::move(shared)) {}

Pool::~Pool() = default;

asio::awaitable<Result<Pool::Lease>> Pool::acquire() {
  auto executor = co_await asio::this_coro::executor;
  auto& service = asio::use_service<LoopService>(asio::query(executor, asio::execution::context));
  co_return co_await service.loopOf(shared_, executor).acquire();
}

asio::awaitable<Result<AsyncConnection::Results>> Pool::run(std::span<const Query> queries) {
  for (int attempt = 1;; ++attempt) {
    auto lease = co_await acquire();
    if (!lease) co_return Fail(lease.error());
    auto results = co_await (*lease)->run(queries);
    // The results are whole or not given at all, so nothing of the broken run reached the caller. The
    // lease goes back first: its loop then lends no connection that was open when the link broke.
    const bool retry = !results && attempt == 1 && (*lease)->broken() && !(*lease)->timedOut();
    if (!retry) co_return results;
  }
}

std::size_t Pool::size() const noexcept { return shared_->size; }

}  // namespace platform::pg
