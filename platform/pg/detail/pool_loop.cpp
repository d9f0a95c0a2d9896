#include "platform/pg/detail/pool_loop.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <string_view>

#include "platform/pg/detail/messages.hpp"

// Once g++ 12 inlines the coroutines here, it takes their frames' own operator new for the global one
// and warns of a mismatch with their operator delete that is not there.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace platform::pg::detail {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto FirstBackoff = std::chrono::milliseconds(100);
constexpr auto LastBackoff = std::chrono::seconds(1);
// How often one run waits out the back-off after refusals for the database's limit.
constexpr int MaxPauses = 3;

// The database's answer when a role, a database or the server has no connection left to give.
bool RefusedForLimit(const Error& error) {
  const std::string& message = error.message();
  return message.find("too many connections") != std::string::npos ||
         message.find("too many clients") != std::string::npos ||
         message.find("remaining connection slots are reserved") != std::string::npos;
}

using Results = AsyncConnection::Results;

std::size_t Mix(std::size_t key, std::size_t value) {
  return key ^ (value + 0x9e3779b97f4a7c15U + (key << 6U) + (key >> 2U));
}

bool SameQuery(const Query& a, const Query& b) {
  return a.statement == b.statement && std::ranges::equal(a.parameters, b.parameters);
}

bool Identical(std::span<const Query> one, std::span<const Query> other) {
  return std::ranges::equal(one, other, SameQuery);
}

// What identical runs have in common: their statements and parameters. None for a run with a
// statement that may not be shared.
std::optional<std::size_t> ShareKey(std::span<const Query> queries) {
  std::size_t key = queries.size();
  for (const Query& query : queries) {
    if (query.statement->sharing != Sharing::IdenticalRuns) return std::nullopt;
    key = Mix(key, std::hash<const Statement*>{}(query.statement));
    for (const auto& parameter : query.parameters) {
      key = Mix(key, parameter ? std::hash<std::string>{}(*parameter) : 0U);
      key = Mix(key, parameter.has_value() ? 1U : 0U);
    }
  }
  return key;
}

// The most runs in line that one run leaving the line takes along. Each one more puts its queries
// behind the others' on one connection: with seven, the listing under 64 clients served 1.42 times
// pgbench's transactions with a longer tail than pgbench's; with three, 1.75 times with a shorter one.
constexpr std::size_t MostCarried = 3;

// Whether the two runs, sent as one, need fewer queries run: the same statements, one query at least
// the same in both.
bool WorthCombining(std::span<const Query> one, std::span<const Query> other) {
  if (!std::ranges::equal(one, other, [](const Query& a, const Query& b) { return a.statement == b.statement; })) {
    return false;
  }
  for (std::size_t i = 0; i < one.size(); ++i) {
    if (SameQuery(one[i], other[i])) return true;
  }
  return false;
}

// Where each query of the runs carried together went in the one run sent: the i-th query of every
// run before the (i+1)-th of any, and a query that several ask for once.
struct Combined {
  std::vector<Query> queries;
  std::vector<boost::container::small_vector<std::size_t, 4>> positions;  // of each run's queries
};

Combined Combine(const std::vector<std::span<const Query>>& runs) {
  Combined combined;
  combined.positions.resize(runs.size());
  std::size_t longest = 0;
  for (const auto& run : runs) longest = std::max(longest, run.size());
  for (std::size_t i = 0; i < longest; ++i) {
    const std::size_t firstOfStep = combined.queries.size();
    for (std::size_t r = 0; r < runs.size(); ++r) {
      if (i >= runs[r].size()) continue;
      const Query& query = runs[r][i];
      auto begin = combined.queries.begin() + static_cast<std::ptrdiff_t>(firstOfStep);
      auto same = std::find_if(begin, combined.queries.end(), [&](const Query& q) { return SameQuery(q, query); });
      if (same == combined.queries.end()) same = combined.queries.insert(combined.queries.end(), query);
      combined.positions[r].push_back(static_cast<std::size_t>(same - combined.queries.begin()));
    }
  }
  return combined;
}

Result<QueryResult> CopyOf(const Result<QueryResult>& result) {
  if (!result) return Fail(result.error());
  return result->copy();
}

// One run's answers out of those of the run sent for it and others: as if run alone, the rest of it
// skipped after its first failure.
Result<Results> AnswersOf(const Result<Results>& combined, std::span<const std::size_t> positions) {
  if (!combined) return Fail(combined.error());
  Results answers;
  bool failed = false;
  for (const std::size_t at : positions) {
    if (failed) {
      answers.push_back(Fail(AsyncConnection::Skipped));
      continue;
    }
    answers.push_back(CopyOf((*combined)[at]));
    failed = !answers.back();
  }
  return answers;
}

// Whether the caller stopped waiting (its coroutine was cancelled): what it got then, that it was
// cancelled, is no answer for the runs that it carries or that follow it.
bool Left(const asio::cancellation_state& state) { return state.cancelled() != asio::cancellation_type::none; }

Result<Results> CopyOf(const Result<Results>& outcome) {
  if (!outcome) return Fail(outcome.error());
  Results copy;
  for (const auto& result : *outcome) copy.push_back(CopyOf(result));
  return copy;
}

}  // namespace

// A shareable run on its way. The identical runs that come while it waits in line follow it: each
// takes a copy of its outcome, and runs on its own if the lead's caller leaves before the answer.
// It may also carry runs with the same statements that it took along from the line (takeAlong).
struct PoolLoop::Lead {
  explicit Lead(std::span<const Query> queries) : queries(queries), key(ShareKey(queries)) {}
  Lead(const Lead&) = delete;
  Lead& operator=(const Lead&) = delete;
  ~Lead();

  void share(const Outcome& outcome);
  // Hands each run it carries its answers out of the combined outcome.
  void answerCarried(const Outcome& outcome, const std::vector<Lead*>& runs, const Combined& combined);
  void releaseCarried();

  std::span<const Query> queries;
  std::optional<std::size_t> key;
  std::vector<Follower*> followers;
  std::vector<Lead*> carried;          // the runs it took along that still wait for their answers
  Lead* carrier = nullptr;             // the run that took this one along, until it answers or leaves
  std::optional<Outcome> answer;       // what the carrier left for it
  asio::steady_timer* wake = nullptr;  // where its caller waits for the carrier
};

struct PoolLoop::Follower {
  Follower(Lead& lead, const asio::any_io_executor& executor)
      : lead(&lead), wake(executor, asio::steady_timer::time_point::max()) {
    lead.followers.push_back(this);
  }
  Follower(const Follower&) = delete;
  Follower& operator=(const Follower&) = delete;
  ~Follower() {
    if (lead != nullptr) std::erase(lead->followers, this);
  }

  Lead* lead;  // until it answers or leaves
  asio::steady_timer wake;
  std::optional<Outcome> outcome;
};

PoolLoop::Lead::~Lead() {
  for (Follower* follower : followers) {
    follower->lead = nullptr;
    follower->wake.cancel();
  }
  releaseCarried();
  if (carrier != nullptr) std::erase(carrier->carried, this);
}

// The runs carried go on on their own: the one carrying them leaves before their answers.
void PoolLoop::Lead::releaseCarried() {
  for (Lead* run : std::exchange(carried, {})) {
    run->carrier = nullptr;
    if (run->wake != nullptr) run->wake->cancel();
  }
}

void PoolLoop::Lead::answerCarried(const Outcome& outcome, const std::vector<Lead*>& runs, const Combined& combined) {
  for (std::size_t r = 1; r < runs.size(); ++r) {
    Lead* run = runs[r];
    if (std::ranges::find(carried, run) == carried.end()) continue;  // left meanwhile
    run->answer = AnswersOf(outcome, combined.positions[r]);
    run->carrier = nullptr;
    if (run->wake != nullptr) run->wake->cancel();
  }
  carried.clear();
}

void PoolLoop::Lead::share(const Outcome& outcome) {
  for (Follower* follower : std::exchange(followers, {})) {
    follower->outcome = CopyOf(outcome);
    follower->lead = nullptr;
    follower->wake.cancel();
  }
}

// A run waiting in line for room on a connection; woken with a connection, or without one to decide
// again. Identical runs that come meanwhile follow a shareable one.
struct PoolLoop::Waiter {
  Waiter(PoolLoop& loop, Lead& lead) : loop(loop), lead(lead), timer(loop.executor_, loop.shared_->timeLimit) {
    loop.waiters_.push_back(this);
    if (lead.key) listed = loop.leadsInLine_.try_emplace(*lead.key, &lead).second ? lead.key : std::nullopt;
  }
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;
  ~Waiter() {
    std::erase(loop.waiters_, this);
    unlist();
  }

  void unlist() {
    if (listed) loop.leadsInLine_.erase(*std::exchange(listed, std::nullopt));
  }

  PoolLoop& loop;
  Lead& lead;
  asio::steady_timer timer;
  Connection connection;
  std::optional<std::size_t> listed;  // the key under which its lead can be followed
  bool woken = false;                 // sent back to decide again
  bool taken = false;                 // taken along by a run that left the line
};

PoolLoop::PoolLoop(std::shared_ptr<PoolShared> shared, asio::any_io_executor executor)
    : shared_(std::move(shared)), executor_(std::move(executor)) {
  std::lock_guard lock(shared_->mutex);
  shared_->loops.push_back(this);
}

PoolLoop::~PoolLoop() {
  connections_.clear();
  retiring_.clear();
  std::lock_guard lock(shared_->mutex);
  std::erase(shared_->loops, this);
  shared_->total -= owned_;
}

asio::awaitable<Result<AsyncConnection::Results>> PoolLoop::run(std::span<const Query> queries, bool handedOver) {
  Lead lead(queries);
  if (lead.key) {
    while (Lead* ahead = joinable(queries, *lead.key)) {
      if (auto shared = co_await follow(*ahead)) co_return std::move(*shared);
    }
  }
  auto outcome = co_await runOwn(queries, handedOver, lead);
  if (Left(co_await asio::this_coro::cancellation_state)) co_return outcome;  // the others run on their own
  lead.releaseCarried();  // those that a failure left without answers run on their own
  lead.share(outcome);
  co_return outcome;
}

// The shareable run waiting in line with the same queries, if there is one.
PoolLoop::Lead* PoolLoop::joinable(std::span<const Query> queries, std::size_t key) {
  auto found = leadsInLine_.find(key);
  if (found == leadsInLine_.end() || !Identical(found->second->queries, queries)) return nullptr;
  return found->second;
}

// The lead's outcome; none when its caller left before the answer.
asio::awaitable<std::optional<PoolLoop::Outcome>> PoolLoop::follow(Lead& lead) {
  Follower follower(lead, executor_);
  co_await follower.wake.async_wait(asio::as_tuple(asio::use_awaitable));
  if (follower.outcome) co_return std::move(follower.outcome);
  if (follower.lead != nullptr) co_return Outcome(Fail("the run was cancelled"));
  co_return std::nullopt;
}

asio::awaitable<PoolLoop::Outcome> PoolLoop::runOwn(std::span<const Query> queries, bool handedOver, Lead& lead) {
  for (int attempt = 1;; ++attempt) {
    auto placement = co_await place(handedOver, lead);
    if (!placement) co_return Fail(placement.error());
    if (placement->lender != nullptr) {
      lead.releaseCarried();  // another loop's connection carries this run alone
      co_return co_await asio::co_spawn(placement->lenderExecutor, placement->lender->run(queries, true),
                                        asio::use_awaitable);
    }
    if (placement->carried) {
      if (auto answer = co_await waitForCarrier(lead)) co_return std::move(*answer);
      --attempt;  // its carrier left before the answer: a fresh start on its own
      continue;
    }
    const Connection connection = std::move(placement->connection);
    takeAlong(lead);
    auto results = co_await runCarrying(*connection, lead, attempt == 1);
    finished(connection);
    // The results are whole or not given at all, so nothing of the broken run reached the caller. The
    // loop has let the broken connection go, and the runs that were on it with it, so the second try
    // lands on a connection opened since.
    const bool retry = !results && attempt == 1 && connection->broken() && !connection->timedOut();
    if (!retry) co_return results;
  }
}

// Takes along the runs in line with the same shareable statements as the lead's and a query in common
// with it, up to MostCarried.
void PoolLoop::takeAlong(Lead& lead) {
  if (!lead.key) return;
  for (auto at = waiters_.begin(); at != waiters_.end() && lead.carried.size() < MostCarried;) {
    Waiter& waiter = **at;
    const Lead& other = waiter.lead;
    if (!other.key || waiter.taken || !other.carried.empty() || !WorthCombining(other.queries, lead.queries)) {
      ++at;
      continue;
    }
    at = waiters_.erase(at);
    waiter.unlist();  // its queries are on their way: a run that comes now may not follow it
    waiter.taken = true;
    waiter.lead.carrier = &lead;
    lead.carried.push_back(&waiter.lead);
    waiter.timer.cancel();
  }
}

// Runs the lead's queries, and those of the runs it carries with them as one run, each query reaching
// no further than itself; hands the carried runs their answers unless the run is to be tried again.
// The lead's own answers come back.
asio::awaitable<PoolLoop::Outcome> PoolLoop::runCarrying(AsyncConnection& connection, Lead& lead, bool mayRetry) {
  if (lead.carried.empty()) co_return co_await connection.run(lead.queries);
  std::vector<Lead*> runs{&lead};
  runs.insert(runs.end(), lead.carried.begin(), lead.carried.end());
  std::vector<std::span<const Query>> queries;
  for (Lead* run : runs) queries.push_back(run->queries);
  const Combined combined = Combine(queries);
  auto outcome = co_await connection.run(combined.queries, AsyncConnection::Reach::OwnQuery);
  const bool retried = mayRetry && !outcome && connection.broken() && !connection.timedOut();
  if (!retried && !Left(co_await asio::this_coro::cancellation_state)) lead.answerCarried(outcome, runs, combined);
  co_return AnswersOf(outcome, combined.positions.front());
}

// The answers its carrier leaves; none when the carrier leaves first.
asio::awaitable<std::optional<PoolLoop::Outcome>> PoolLoop::waitForCarrier(Lead& lead) {
  if (!lead.answer && lead.carrier != nullptr) {
    asio::steady_timer wake(executor_, asio::steady_timer::time_point::max());
    lead.wake = &wake;
    co_await wake.async_wait(asio::as_tuple(asio::use_awaitable));
    lead.wake = nullptr;
    if (!lead.answer && lead.carrier != nullptr) {
      std::erase(std::exchange(lead.carrier, nullptr)->carried, &lead);
      co_return Outcome(Fail("the run was cancelled"));
    }
  }
  co_return std::exchange(lead.answer, std::nullopt);
}

asio::awaitable<Result<PoolLoop::Placement>> PoolLoop::place(bool handedOver, Lead& lead) {
  int pauses = 0;
  bool woken = false;  // a run sent back from the line goes before those still in it
  for (;;) {
    if (closing_) co_return Fail("the connection pool is shut down");
    dropFinished();
    if (waiters_.empty() || woken) {
      if (Connection* connection = roomiest()) co_return Placement{*connection};
    }
    Decision decision = decide(handedOver);
    if (decision.next == Decision::Open) {
      auto opened = co_await open(std::move(decision.spare));
      if (opened) co_return Placement{std::move(*opened)};
      if (failingOver()) continue;
      // Refused for the database's limit: work with the connections the loops have.
      if (!ownsAny() && !RefusedForLimit(opened.error())) co_return Fail(opened.error());
      continue;
    }
    if (decision.next == Decision::Borrow) {
      co_return Placement{nullptr, decision.lender, std::move(decision.lenderExecutor)};
    }
    if ((decision.next == Decision::Pause && pauses++ < MaxPauses) || decision.next == Decision::Failover) {
      co_await pauseUntilRetry();
      continue;
    }
    if (decision.next != Decision::Wait) co_return Fail(decision.error);
    Waiter waiter(*this, lead);
    if (co_await waitInLine(waiter)) co_return Placement{std::move(waiter.connection)};
    if (waiter.taken) co_return Placement{.connection = nullptr, .carried = true};
    if (!waiter.woken) co_return Fail("no database connection free within " + Describe(shared_->timeLimit));
    woken = true;
  }
}

// The connection carrying the fewest runs, when it has room for one more.
PoolLoop::Connection* PoolLoop::roomiest() {
  Connection* best = nullptr;
  for (auto& connection : connections_) {
    if (best == nullptr || connection->inFlight() < (*best)->inFlight()) best = &connection;
  }
  return best != nullptr && (*best)->inFlight() < shared_->depth ? best : nullptr;
}

// True with a connection. A burst of runs may queue for longer than the time limit behind runs that
// all complete; the wait fails only once no run has finished for the time limit.
asio::awaitable<bool> PoolLoop::waitInLine(Waiter& waiter) {
  for (;;) {
    auto [error] = co_await waiter.timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (waiter.connection) co_return true;
    if (error) {
      waiter.woken = true;
      co_return false;
    }
    const auto stalledSince = lastReturn_ + shared_->timeLimit;
    if (stalledSince <= Clock::now()) co_return false;
    waiter.timer.expires_at(stalledSince);
  }
}

PoolLoop::Decision PoolLoop::decide(bool handedOver) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->spare) {
    ++owned_;
    ++connecting_;
    return {Decision::Open, std::move(shared_->spare)};
  }
  const bool backingOff = Clock::now() < shared_->retryAt;
  // A connection on its way brings room enough: the runs wait for it rather than open more.
  if (connecting_ == 0 && !backingOff && owned_ < shared_->quota() && shared_->total < shared_->capacity) {
    ++owned_;
    ++connecting_;
    ++shared_->total;
    return {Decision::Open, nullptr};
  }
  if (owned_ > 0) return {Decision::Wait, nullptr};
  // Every place is taken by other loops: their connections carry this loop's runs meanwhile, and those
  // above their share give a place up.
  if (!handedOver && shared_->total >= shared_->capacity) {
    askOthersToTrim();
    if (PoolLoop* other = lender()) return {Decision::Borrow, nullptr, Error(""), other, other->executor_};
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

// Under the shared mutex: the other loop with the most open connections, if any has one.
PoolLoop* PoolLoop::lender() {
  PoolLoop* best = nullptr;
  for (PoolLoop* loop : shared_->loops) {
    const std::size_t open = loop->owned_ - loop->connecting_;
    if (loop != this && open > 0 && (best == nullptr || open > best->owned_ - best->connecting_)) best = loop;
  }
  return best;
}

asio::awaitable<Result<PoolLoop::Connection>> PoolLoop::open(UniqueConn spare) {
  // Gives the place back if this coroutine is destroyed before the connection is open.
  struct Place {
    PoolLoop* loop;
    ~Place() {
      if (loop != nullptr) loop->connected(false);
    }
  } place{this};
  Result<Connection> connection = Fail("not connected");
  if (spare) {
    connection = AsyncConnection::Adopt(executor_, std::move(spare), shared_->timeLimit);
  } else {
    connection = co_await AsyncConnection::Connect(shared_->settings, shared_->timeLimit);
  }
  place.loop = nullptr;
  connected(connection.has_value());
  if (!connection) {
    openFailed(connection.error());
    co_return Fail(connection.error());
  }
  connections_.push_back(*connection);
  wakeAllToRetry();  // those in line find room on it
  co_return connection;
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
      // Work with what the database granted; loops over their new share give places up, and a loop
      // left without one runs on the others' connections.
      shared_->capacity = std::max(shared_->total, std::size_t{1});
      askOthersToTrim();
    }
  }
  // Those in line decide again: with no connection on this loop they fail at once.
  wakeAllToRetry();
}

// After a run on the connection: it goes if it broke, or if it retires and carries no more runs;
// otherwise the room it has is handed on to the line.
void PoolLoop::finished(const Connection& connection) {
  if (auto current = std::ranges::find(connections_, connection); current != connections_.end()) {
    if (connection->broken()) {
      remove(connections_, static_cast<std::size_t>(current - connections_.begin()));
      if (!closing_) brokeLink(connection->timedOut());
      return;
    }
    lastReturn_ = Clock::now();
    if (!waiters_.empty() && connection->inFlight() < shared_->depth) {
      Waiter* next = waiters_.front();
      waiters_.pop_front();
      next->connection = connection;
      next->timer.cancel();
    }
    return;
  }
  dropFinished();
}

// Drops the retiring connections that carry no more runs, and the broken ones.
void PoolLoop::dropFinished() {
  for (std::size_t i = retiring_.size(); i-- > 0;) {
    if (retiring_[i]->inFlight() == 0 || retiring_[i]->broken()) remove(retiring_, i);
  }
  for (std::size_t i = connections_.size(); i-- > 0;) {
    if (!connections_[i]->broken()) continue;
    const bool timedOut = connections_[i]->timedOut();
    remove(connections_, i);
    if (!closing_) brokeLink(timedOut);
  }
}

// Takes the connection out of service: closed now when idle, once its runs are done otherwise.
void PoolLoop::retire(std::size_t index) {
  if (connections_[index]->inFlight() == 0) return remove(connections_, index);
  retiring_.push_back(std::move(connections_[index]));
  connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(index));
}

void PoolLoop::remove(std::vector<Connection>& from, std::size_t index) {
  from.erase(from.begin() + static_cast<std::ptrdiff_t>(index));
  drop();
}

// One connection of this loop less: closed, broken or never opened.
void PoolLoop::drop() {
  {
    std::lock_guard lock(shared_->mutex);
    --owned_;
    --shared_->total;
  }
  wakeOneToRetry();  // it may open a connection in place of this one
}

// Whatever broke it (the server gone, the network, a frozen host) may have broken the connections
// beside it too, and each would cost a run an error. This loop's other connections take no more runs
// (each closes once those it carries are done), so that a run tried again lands on a connection opened
// since. The other loops probe their idle ones at once and close those that the server has left.
void PoolLoop::brokeLink(bool timedOut) {
  for (std::size_t i = connections_.size(); i-- > 0;) retire(i);
  std::lock_guard lock(shared_->mutex);
  // A server that went away (not one that stopped answering) may be on its way to another host.
  if (!timedOut) shared_->failoverUntil = Clock::now() + shared_->timeLimit;
  for (PoolLoop* loop : shared_->loops) {
    if (loop != this) asio::post(loop->executor_, [loop] { loop->checkIdle(); });
  }
}

void PoolLoop::checkIdle() {
  for (std::size_t i = connections_.size(); i-- > 0;) {
    if (connections_[i]->inFlight() == 0 && !connections_[i]->probe()) remove(connections_, i);
  }
}

// Gives up places above the loop's share, the connections carrying the fewest runs first.
void PoolLoop::trim() {
  for (;;) {
    {
      std::lock_guard lock(shared_->mutex);
      if (owned_ - connecting_ - retiring_.size() <= shared_->quota()) return;
    }
    if (connections_.empty()) return;
    auto least = std::ranges::min_element(connections_, {}, [](const Connection& c) { return c->inFlight(); });
    retire(static_cast<std::size_t>(least - connections_.begin()));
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

// Under the shared mutex: asks the loops above their share to give places up.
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
  for (std::size_t i = connections_.size(); i-- > 0;) retire(i);
  dropFinished();
  wakeAllToRetry();
}

}  // namespace platform::pg::detail
