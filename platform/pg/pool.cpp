/*
 * Sends each run to the connections kept for the calling coroutine's io_context. Open validates
 * its arguments and connects once, leaving that connection in the state the loops share. Each run
 * then looks up the LoopService of its io_context, which makes the pool's PoolLoop there on first
 * use and passes it the queries.
 */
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

  // The raw address is a sound key because the PoolLoop holds the shared state, so no later pool
  // can get that address while the entry exists. The map has no lock: call this on the loop's
  // thread only.
  detail::PoolLoop& loopOf(const std::shared_ptr<detail::PoolShared>& shared, const asio::any_io_executor& executor) {
    auto& loop = loops_[shared.get()];
    if (!loop) loop = std::make_unique<detail::PoolLoop>(shared, executor);
    return *loop;
  }

 private:
  // Asio shuts down all services of a context before destroying them, so the loops are closed here
  // but stay in the map until the service goes.
  void shutdown() override {
    for (auto& [shared, loop] : loops_) loop->close();
  }

  std::unordered_map<const detail::PoolShared*, std::unique_ptr<detail::PoolLoop>> loops_;
};

}  // namespace

Result<std::unique_ptr<Pool>> Pool::Open(std::string conninfo, std::size_t size, AsyncConnection::Duration timeLimit,
                                         std::size_t depth) {
  if (size == 0) return Fail("a connection pool needs at least one connection");
  if (depth == 0) return Fail("a connection pool's connections must take at least one run at a time");
  // Parsed before connecting, so a malformed string fails without a connection attempt.
  auto settings = SessionSettings::For(conninfo);
  if (!settings) return Fail(settings.error());
  auto first = Connection::Open(conninfo);
  if (!first) return Fail(first.error());
  auto shared = std::make_shared<detail::PoolShared>(std::move(*settings), size, depth, timeLimit, first->release());
  return std::make_unique<Pool>(std::move(shared));
}

Pool::Pool(std::shared_ptr<detail::PoolShared> shared) noexcept : shared_(std::move(shared)) {}

Pool::~Pool() = default;

asio::awaitable<Result<AsyncConnection::Results>> Pool::run(std::span<const Query> queries) {
  auto executor = co_await asio::this_coro::executor;
  auto& service = asio::use_service<LoopService>(asio::query(executor, asio::execution::context));
  co_return co_await service.loopOf(shared_, executor).run(queries);
}

std::size_t Pool::size() const noexcept { return shared_->size; }

}  // namespace platform::pg
