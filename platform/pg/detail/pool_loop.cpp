#include "platform/pg/detail/pool_loop.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string_view>

#include "platform/pg/detail/messages.hpp"

namespace platform::pg::detail {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto FirstBackoff = std::chrono::milliseconds(100);
constexpr auto LastBackoff = std::chrono::seconds(1);
// How often one acquire waits out the back-off after refusals for the database's limit.
constexpr int MaxPauses = 3;

// The database's answer when a role, a database or the server has no connection left to give.
bool RefusedForLimit(const Error& error) {
  const std::string& message = error.message();
  return message.find("too many connections") != std::string::npos ||
         message.find("too many clients") != std::string::npos ||
         message.find("remaining connection slots are reserved") != std::string::npos;
}

}  // namespace

// A coroutine waiting in line for a connection; woken with a lease, or without one to decide again.
struct PoolLoop::Waiter {
  explicit Waiter(PoolLoop& loop) : loop(loop), timer(loop.executor_, loop.shared_->timeLimit) {
    loop.waiters_.push_back(this);
  }
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;
  ~Waiter() { std::erase(loop.waiters_, this); }

  PoolLoop& loop;
  asio::steady_timer timer;
  std::optional<Pool::Lease> lease;
  bool woken = false;  // sent back to decide again
};

PoolLoop::PoolLoop(std::shared_ptr<PoolShared> shared, asio::any_io_executor executor)
    : shared_(std::move(shared)), executor_(std::move(executor)) {
  std::lock_guard lock(shared_->mutex);
  shared_->loops.push_back(this);
}

PoolLoop::~PoolLoop() {
  idle_.clear();
  std::lock_guard lock(shared_->mutex);
  std::erase(shared_->loops, this);
  shared_->total -= owned_;
}

asio::awaitable<Result<Pool::Lease>> PoolLoop::acquire() {
  int pauses = 0;
  for (;;) {
    if (closing_) co_return Fail("the connection pool is shut down");
    if (!idle_.empty()) {
      auto connection = std::move(idle_.back());
      idle_.pop_back();
      co_return lend(std::move(connection));
    }
    Decision decision = decide();
    if (decision.next == Decision::Open) {
      auto lease = co_await open(std::move(decision.spare));
      if (!lease && failingOver()) continue;
      // Refused for the database's limit: work with the connections the loops have.
      if (lease || (!ownsAny() && !RefusedForLimit(lease.error()))) co_return lease;
      continue;
    }
    if ((decision.next == Decision::Pause && pauses++ < MaxPauses) || decision.next == Decision::Failover) {
      co_await pauseUntilRetry();
      continue;
    }
    if (decision.next != Decision::Wait) co_return Fail(decision.error);
    Waiter waiter(*this);
    if (co_await waitInLine(waiter)) co_return std::move(*waiter.lease);
    if (!waiter.woken) co_return Fail("no database connection free within " + Describe(shared_->timeLimit));
  }
}

// True with a lease. A burst of requests may queue for longer than the time limit behind runs that
// all complete; the wait fails only once no connection has come back for the time limit.
asio::awaitable<bool> PoolLoop::waitInLine(Waiter& waiter) {
  for (;;) {
    auto [error] = co_await waiter.timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (waiter.lease) co_return true;
    if (error) {
      waiter.woken = true;
      co_return false;
    }
    const auto stalledSince = lastReturn_ + shared_->timeLimit;
    if (stalledSince <= Clock::now()) co_return false;
    waiter.timer.expires_at(stalledSince);
  }
}

PoolLoop::Decision PoolLoop::decide() {
  std::lock_guard lock(shared_->mutex);
  if (shared_->spare) {
    ++owned_;
    ++connecting_;
    return {Decision::Open, std::move(shared_->spare)};
  }
  const bool backingOff = Clock::now() < shared_->retryAt;
  if (!backingOff && owned_ < shared_->quota() && shared_->total < shared_->capacity) {
    ++owned_;
    ++connecting_;
    ++shared_->total;
    return {Decision::Open, nullptr};
  }
  if (owned_ > 0) return {Decision::Wait, nullptr};
  if (!backingOff && askOthersToTrim()) {
    starved_ = true;
    return {Decision::Wait, nullptr};
  }
  Error error = shared_->lastError.value_or(
      Error("no database connection left for this loop: other loops use all " + std::to_string(shared_->capacity)));
  // After a refusal for the database's limit a place is (about to be) free: the database may not count
  // a connection that another loop just closed as gone yet.
  const bool refused = shared_->lastError && RefusedForLimit(*shared_->lastError);
  if (refused && (shared_->total < shared_->capacity || askOthersToTrim())) {
    return {Decision::Pause, nullptr, std::move(error)};
  }
  if (backingOff && Clock::now() < shared_->failoverUntil) return {Decision::Failover, nullptr, std::move(error)};
  return {Decision::Fail, nullptr, std::move(error)};
}

asio::awaitable<Result<Pool::Lease>> PoolLoop::open(OwnedConnection spare) {
  // Gives the place back if this coroutine is destroyed before the connection is open.
  struct Place {
    PoolLoop* loop;
    ~Place() {
      if (loop != nullptr) loop->connected(false);
    }
  } place{this};
  Result<std::unique_ptr<AsyncConnection>> connection = Fail("not connected");
  if (spare) {
    connection = AsyncConnection::Adopt(executor_, spare.release(), shared_->timeLimit);
  } else {
    connection = co_await AsyncConnection::Connect(shared_->settings, shared_->timeLimit);
  }
  place.loop = nullptr;
  connected(connection.has_value());
  if (!connection) {
    openFailed(connection.error());
    co_return Fail(connection.error());
  }
  co_return lend(std::move(*connection));
}

Pool::Lease PoolLoop::lend(std::unique_ptr<AsyncConnection> connection) {
  return Pool::Lease(this, std::move(connection), generation_);
}

void PoolLoop::connected(bool opened) {
  {
    std::lock_guard lock(shared_->mutex);
    --connecting_;
  }
  if (!opened) return drop();
  std::lock_guard lock(shared_->mutex);
  shared_->lastError.reset();
  shared_->backoff = {};
  shared_->retryAt = {};
}

void PoolLoop::openFailed(const Error& error) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->lastError = error;
    shared_->backoff = shared_->backoff == Clock::duration{}
                           ? Clock::duration(FirstBackoff)
                           : std::min<Clock::duration>(2 * shared_->backoff, LastBackoff);
    shared_->retryAt = Clock::now() + shared_->backoff;
    if (RefusedForLimit(error)) {
      // Work with what the database granted; loops over their new share give places up.
      shared_->capacity = std::max({shared_->total, shared_->loops.size(), std::size_t{1}});
      askOthersToTrim();
    }
  }
  // Those in line decide again: with no connection on this loop they fail at once.
  wakeAllToRetry();
}

void PoolLoop::release(std::unique_ptr<AsyncConnection> connection, std::uint64_t generation) {
  const bool broken = connection->broken();
  const bool timedOut = connection->timedOut();
  if (closing_ || broken || generation != generation_ || overQuota()) {
    connection.reset();
    drop();
    if (broken && !closing_) brokeLink(timedOut);
    return;
  }
  lastReturn_ = Clock::now();
  if (!waiters_.empty()) {
    Waiter* next = waiters_.front();
    waiters_.pop_front();
    next->lease.emplace(lend(std::move(connection)));
    next->timer.cancel();
    return;
  }
  idle_.push_back(std::move(connection));
}

// One connection of this loop less: closed, broken or never opened.
void PoolLoop::drop() {
  {
    std::lock_guard lock(shared_->mutex);
    --owned_;
    --shared_->total;
    for (PoolLoop* loop : shared_->loops) {
      if (!loop->starved_) continue;
      loop->starved_ = false;
      asio::post(loop->executor_, [loop] { loop->wakeAllToRetry(); });
    }
  }
  wakeOneToRetry();  // it may open a connection in place of this one
}

void PoolLoop::dropIdle() {
  while (!idle_.empty()) {
    idle_.pop_back();
    drop();
  }
}

// Whatever broke it (the server gone, the network, a frozen host) may have broken the connections
// beside it too, and each would cost a request a failed run. This loop's idle ones, and those lent
// before, close, so that a run tried again lands on a connection opened since. The other loops probe
// their idle ones at once and close those that the server has left.
void PoolLoop::brokeLink(bool timedOut) {
  ++generation_;
  dropIdle();
  std::lock_guard lock(shared_->mutex);
  // A server that went away (not one that stopped answering) may be on its way to another host.
  if (!timedOut) shared_->failoverUntil = Clock::now() + shared_->timeLimit;
  for (PoolLoop* loop : shared_->loops) {
    if (loop != this) asio::post(loop->executor_, [loop] { loop->checkIdle(); });
  }
}

void PoolLoop::checkIdle() {
  auto broken = std::ranges::partition(idle_, [](auto& connection) { return connection->probe(); });
  for (std::size_t count = broken.size(); count > 0; --count) {
    idle_.pop_back();
    drop();
  }
}

void PoolLoop::trim() {
  while (!idle_.empty() && overQuota()) {
    idle_.pop_back();
    drop();
  }
}

asio::awaitable<void> PoolLoop::pauseUntilRetry() {
  asio::steady_timer timer(executor_);
  {
    std::lock_guard lock(shared_->mutex);
    timer.expires_at(shared_->retryAt);
  }
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

bool PoolLoop::failingOver() {
  std::lock_guard lock(shared_->mutex);
  return Clock::now() < shared_->failoverUntil;
}

bool PoolLoop::ownsAny() {
  std::lock_guard lock(shared_->mutex);
  return owned_ > 0;
}

bool PoolLoop::overQuota() {
  std::lock_guard lock(shared_->mutex);
  return owned_ - connecting_ > shared_->quota();
}

// Under the shared mutex: asks the loops above their share to close what they have idle.
bool PoolLoop::askOthersToTrim() {
  bool asked = false;
  for (PoolLoop* loop : shared_->loops) {
    if (loop == this || loop->owned_ <= shared_->quota()) continue;
    asio::post(loop->executor_, [loop] { loop->trim(); });
    asked = true;
  }
  return asked;
}

void PoolLoop::wakeOneToRetry() {
  if (waiters_.empty()) return;
  waiters_.front()->timer.cancel();
  waiters_.pop_front();
}

void PoolLoop::wakeAllToRetry() {
  for (Waiter* waiter : std::exchange(waiters_, {})) waiter->timer.cancel();
}

void PoolLoop::close() {
  closing_ = true;
  dropIdle();
  wakeAllToRetry();
}

}  // namespace platform::pg::detail
