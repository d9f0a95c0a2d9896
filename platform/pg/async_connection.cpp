#include "platform/pg/async_connection.hpp"

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <variant>

#include "platform/pg/detail/messages.hpp"

namespace platform::pg {

using detail::ClientMessage;
using detail::Describe;
using detail::ResultMessage;

namespace {

constexpr auto AsTuple = asio::as_tuple(asio::use_awaitable);

// A run's results start out unanswered, an empty QueryResult; those still unanswered at its end were
// skipped. Their error text is made only then, for the runs that skip any.
bool Unanswered(const Result<QueryResult>& result) { return result && result->get() == nullptr; }

void MarkSkipped(AsyncConnection::Results& results) {
  for (auto& result : results) {
    if (Unanswered(result)) result = Fail(AsyncConnection::Skipped);
  }
}

bool Knows(const std::vector<std::string_view>& names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

// Drives PQconnectPoll on the loop until the session is open, has failed or is out of time.
asio::awaitable<Status> PollUntilConnected(PGconn* conn, AsyncConnection::Duration timeLimit) {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  detail::BorrowedSocket socket(executor);
  asio::steady_timer deadline(executor, timeLimit);
  PostgresPollingStatusType status = PQstatus(conn) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
  while (status != PGRES_POLLING_OK && status != PGRES_POLLING_FAILED) {
    // libpq may close its socket and open another (the next host, a refused SSL request), perhaps under
    // the same number, so the socket is registered afresh for every step.
    if (auto watched = socket.watch(PQsocket(conn)); !watched) co_return watched;
    auto wait = status == PGRES_POLLING_READING ? asio::posix::descriptor_base::wait_read
                                                : asio::posix::descriptor_base::wait_write;
    auto outcome = co_await (socket.descriptor().async_wait(wait, AsTuple) || deadline.async_wait(AsTuple));
    if (outcome.index() == 1) co_return Fail("connecting: no answer from the database within " + Describe(timeLimit));
    if (auto [error] = std::get<0>(outcome); error) co_return Fail("connecting: " + error.message());
    status = PQconnectPoll(conn);
  }
  if (status == PGRES_POLLING_FAILED) co_return Fail(ClientMessage(conn));
  co_return Status{};
}

}  // namespace

// What the server answers to, in pipeline order: a query's preparation or its execution.
struct AsyncConnection::Step {
  std::size_t query;
  bool prepare;
  std::string_view name;  // of the statement prepared, or executed by name; empty when sent unprepared
};

// One run in flight: what its answers are for, and where they go.
struct AsyncConnection::Run {
  explicit Run(const asio::any_io_executor& executor) : wake(executor) {}

  boost::container::small_vector<Step, 6> steps;
  std::size_t next = 0;   // the step whose results come next
  std::size_t syncs = 0;  // synchronisation points sent whose answer has yet to come
  Results results;
  // Expires at the run's deadline; cancelled once its results are all in.
  asio::steady_timer wake;
  std::optional<Error> failure;  // the connection's, when it failed with the run in flight
  bool done = false;
  bool abandoned = false;  // its caller no longer waits: the connection recycles it when done
};

// Hands a run back when its caller leaves, however it leaves: a run still in flight is left to the
// connection, which drops its results as they come.
class AsyncConnection::Waiting {
 public:
  Waiting(AsyncConnection& connection, Run& run) : connection_(connection), run_(run) {}
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;
  ~Waiting() {
    if (run_.done) {
      connection_.recycle(run_);
    } else {
      run_.abandoned = true;
    }
  }

 private:
  AsyncConnection& connection_;
  Run& run_;
};

asio::awaitable<Result<std::shared_ptr<AsyncConnection>>> AsyncConnection::Connect(const SessionSettings& settings,
                                                                                   Duration timeLimit) {
  UniqueConn conn(PQconnectStartParams(settings.keywords(), settings.values(), 0));
  if (!conn) co_return Fail("out of memory while connecting");
  if (auto connected = co_await PollUntilConnected(conn.get(), timeLimit); !connected) {
    co_return Fail(connected.error());
  }

  std::vector<Statement> corrections;
  for (std::string_view sql : SessionSettings::Corrections(conn.get()))
    corrections.push_back({.name = {}, .sql = sql, .parameters = 0});
  auto connection = Adopt(co_await asio::this_coro::executor, std::move(conn), timeLimit);
  if (!connection || corrections.empty()) co_return connection;
  std::vector<Query> queries;
  for (const Statement& statement : corrections) queries.push_back({.statement = &statement, .parameters = {}});
  auto results = co_await (*connection)->run(queries);
  if (!results) co_return Fail(results.error());
  for (auto& result : *results) {
    if (!result) co_return Fail(result.error());
  }
  co_return connection;
}

Result<std::shared_ptr<AsyncConnection>> AsyncConnection::Adopt(asio::any_io_executor executor, UniqueConn owned,
                                                                Duration timeLimit) {
  PGconn* conn = owned.get();
  auto connection = std::make_shared<AsyncConnection>(Key{}, std::move(executor), std::move(owned), timeLimit);
  if (PQsetnonblocking(conn, 1) != 0 || PQenterPipelineMode(conn) != 1) return Fail(ClientMessage(conn));
  if (auto watched = connection->socket_.watch(PQsocket(conn)); !watched) return Fail(watched.error());
  return connection;
}

AsyncConnection::AsyncConnection(Key, asio::any_io_executor executor, UniqueConn conn, Duration timeLimit)
    : conn_(std::move(conn)), socket_(executor), executor_(std::move(executor)), timeLimit_(timeLimit) {}

AsyncConnection::~AsyncConnection() = default;

bool AsyncConnection::broken() const { return !failure_.empty() || PQstatus(conn_.get()) == CONNECTION_BAD; }

// An idle connection is not watched (a wait armed would keep its loop running for good), and a run
// does not look before it sends: on a connection that the server has left, its statements meet the end
// of the stream at once. Here what came meanwhile, the server's goodbye as a rule, is taken in.
bool AsyncConnection::probe() {
  for (int round = 0; round < 2 && !broken() && inFlight_.empty() && readable(); ++round) {
    if (PQconsumeInput(conn_.get()) != 1) (void)failed(ClientMessage(conn_.get()));
  }
  return !broken();
}

// Whether the socket holds bytes, its end or an error, each for PQconsumeInput to take or report.
bool AsyncConnection::readable() const {
  char byte = 0;
  const ssize_t peeked = ::recv(PQsocket(conn_.get()), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return peeked >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// Whether TLS holds bytes that it has taken from the socket but libpq has yet to read.
bool AsyncConnection::tlsHoldsMore() const {
  if (PQsslInUse(conn_.get()) != 1) return false;
  auto* ssl = static_cast<SSL*>(PQsslStruct(conn_.get(), "OpenSSL"));
  return ssl != nullptr && SSL_pending(ssl) > 0;
}

Status AsyncConnection::failed(std::string message) {
  failure_ = message.empty() ? "connection to the database failed" : message;
  socket_.forget();
  for (Run* run : std::exchange(inFlight_, {})) {
    run->failure = Error(failure_);
    complete(*run);
  }
  return Fail(failure_);
}

AsyncConnection::Run& AsyncConnection::newRun(std::size_t queries) {
  Run* spare = spare_.take().value_or(nullptr);
  Run& run = spare != nullptr ? *spare : *runs_.emplace_back(std::make_unique<Run>(executor_));
  run.steps.clear();
  run.next = 0;
  run.syncs = 0;
  run.results.clear();
  for (std::size_t i = 0; i < queries; ++i) run.results.emplace_back(QueryResult(nullptr));
  run.failure.reset();
  run.done = false;
  run.abandoned = false;
  return run;
}

void AsyncConnection::recycle(Run& run) { spare_.keep(&run); }

asio::awaitable<Result<AsyncConnection::Results>> AsyncConnection::run(std::span<const Query> queries, Reach reach) {
  if (broken()) co_return Fail(failure_.empty() ? ClientMessage(conn_.get()) : failure_);
  Run& run = newRun(queries.size());
  Waiting waiting(*this, run);
  run.done = true;  // until it is in flight
  for (std::size_t i = 0; i < queries.size(); ++i) {
    if (auto valid = detail::CheckParams(queries[i].parameters); !valid) {
      run.results[i] = Fail(valid.error());
      if (reach == Reach::RestOfRun) break;
      continue;
    }
    if (auto sent = send(run, queries[i], i); !sent) co_return Fail(sent.error());
    if (reach == Reach::OwnQuery && !sync(run)) co_return Fail(failure_);
  }
  if (reach == Reach::RestOfRun && !run.steps.empty() && !sync(run)) co_return Fail(failure_);
  if (run.syncs > 0) {
    run.done = false;
    inFlight_.push_back(&run);
    if (auto flushed = flush(); !flushed) co_return Fail(flushed.error());
    run.wake.expires_after(timeLimit_);
    auto [error] = co_await run.wake.async_wait(AsTuple);
    if (!run.done && error == asio::error::operation_aborted) co_return Fail("the run was cancelled");
    // The deadline passed; the answer may be in already, with the loop yet to report it.
    if (!run.done) pump();
    if (!run.done) {
      timedOut_ = true;
      (void)failed("no answer from the database within " + Describe(timeLimit_));
    }
    if (run.failure) co_return Fail(*run.failure);
  }
  MarkSkipped(run.results);
  co_return std::move(run.results);
}

// A synchronisation point after what the run sent so far; false when the connection failed.
bool AsyncConnection::sync(Run& run) {
  if (PQpipelineSync(conn_.get()) != 1) {
    (void)failed(ClientMessage(conn_.get()));
    return false;
  }
  ++run.syncs;
  return true;
}

Status AsyncConnection::send(Run& run, const Query& query, std::size_t index) {
  const Statement& statement = *query.statement;
  std::vector<const char*>& values = parameterValues_;
  values.clear();
  for (const auto& parameter : query.parameters) values.push_back(parameter ? parameter->c_str() : nullptr);
  const int count = static_cast<int>(values.size());

  if (statement.name.empty() || Knows(preparing_, statement.name)) {
    if (auto sent = sendUnnamed(statement, count); !sent) return sent;
    run.steps.push_back({index, false, {}});
    return {};
  }
  // Prepared in the same pipeline, just before its first execution: no round trip of its own.
  if (!Knows(prepared_, statement.name)) {
    if (PQsendPrepare(conn_.get(), statement.name.data(), statement.sql.data(), statement.parameters, nullptr) != 1) {
      return failed(ClientMessage(conn_.get()));
    }
    preparing_.push_back(statement.name);
    run.steps.push_back({index, true, statement.name});
  }
  if (PQsendQueryPrepared(conn_.get(), statement.name.data(), count, values.data(), nullptr, nullptr, 0) != 1) {
    return failed(ClientMessage(conn_.get()));
  }
  run.steps.push_back({index, false, statement.name});
  return {};
}

Status AsyncConnection::sendUnnamed(const Statement& statement, int count) {
  if (PQsendQueryParams(conn_.get(), statement.sql.data(), count, nullptr, parameterValues_.data(), nullptr, nullptr,
                        0) != 1) {
    return failed(ClientMessage(conn_.get()));
  }
  return {};
}

// Sends what libpq holds; what the socket does not take yet goes when the loop finds it writable.
Status AsyncConnection::flush() {
  const int flushed = PQflush(conn_.get());
  if (flushed < 0) return failed(ClientMessage(conn_.get()));
  flushing_ = flushed == 1;
  watch();
  return {};
}

// Sends what is left to send, takes in what the server sent and hands the results to their runs.
void AsyncConnection::pump() {
  if (!failure_.empty()) return;
  if (flushing_ && !flush()) return;
  // A wait reports the socket readable for as long as it is (the loop registers it anew for every
  // wait), but it cannot see what TLS has taken from the socket already.
  do {
    if (PQconsumeInput(conn_.get()) != 1) return (void)failed(ClientMessage(conn_.get()));
    if (!collect()) return;
  } while (tlsHoldsMore());
  watch();
}

// Takes every result that libpq has whole and gives it to its run; false when the connection failed.
bool AsyncConnection::collect() {
  PGconn* conn = conn_.get();
  while (!inFlight_.empty() && !PQisBusy(conn)) {
    if (PQstatus(conn) == CONNECTION_BAD) break;
    Run& run = *inFlight_.front();
    PGresult* raw = PQgetResult(conn);
    if (raw == nullptr) {  // the end of a step's results
      if (++run.next > run.steps.size()) return !failed("the server answered more statements than were sent");
      continue;
    }
    QueryResult result(raw);
    if (PQresultStatus(raw) == PGRES_PIPELINE_SYNC) {
      if (--run.syncs > 0) continue;
      inFlight_.pop_front();
      complete(run);
      continue;
    }
    if (run.next >= run.steps.size()) return !failed("the server answered more statements than were sent");
    record(run, run.steps[run.next], std::move(result));
  }
  if (PQstatus(conn) == CONNECTION_BAD) return !failed(ClientMessage(conn));
  return true;
}

void AsyncConnection::record(Run& run, const Step& step, QueryResult result) {
  const PGresult* raw = result.get();
  const ExecStatusType status = PQresultStatus(raw);
  if (step.prepare) {
    std::erase(preparing_, step.name);
    if (status == PGRES_COMMAND_OK) {
      prepared_.push_back(step.name);
      return;
    }
    // Not prepared after all: the next run that needs it prepares it again.
    if (status != PGRES_PIPELINE_ABORTED) run.results[step.query] = Fail(ResultMessage(raw));
    return;
  }
  if (status == PGRES_PIPELINE_ABORTED) return;  // stays skipped, or keeps its preparation's error
  Result<QueryResult>& slot = run.results[step.query];
  if (detail::Succeeded(status)) {
    slot = std::move(result);
  } else {
    slot = Fail(ResultMessage(raw));
  }
}

void AsyncConnection::complete(Run& run) {
  run.done = true;
  if (run.abandoned) {
    recycle(run);
  } else {
    run.wake.cancel();
  }
}

// Keeps a wait for the server's answers armed while runs are in flight, and one for room to send
// while libpq holds output.
void AsyncConnection::watch() {
  if (!failure_.empty() || !socket_.descriptor().is_open()) return;
  if (!inFlight_.empty()) arm(asio::posix::descriptor_base::wait_read, &AsyncConnection::readArmed_);
  if (flushing_) arm(asio::posix::descriptor_base::wait_write, &AsyncConnection::writeArmed_);
}

// A wait of the kind unless one is armed already; it keeps no connection alive that its owners have
// let go.
void AsyncConnection::arm(asio::posix::descriptor_base::wait_type kind, bool AsyncConnection::* armed) {
  if (this->*armed) return;
  this->*armed = true;
  socket_.descriptor().async_wait(kind, [weak = weak_from_this(), armed](boost::system::error_code error) {
    auto self = weak.lock();
    if (!self) return;
    (*self).*armed = false;
    if (!error) self->pump();
  });
}

}  // namespace platform::pg
