#include "platform/pg/async_connection.hpp"

#include <poll.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <variant>

#include "platform/pg/detail/messages.hpp"

namespace platform::pg {

using detail::ClientMessage;
using detail::Describe;
using detail::ResultMessage;

namespace {

constexpr auto AsTuple = asio::as_tuple(asio::use_awaitable);

const char* const Skipped = "statement skipped: an earlier statement of its pipeline failed";

// A run's results start out unanswered, an empty QueryResult; those still unanswered at its end were
// skipped. Their error text is made only then, for the runs that skip any.
bool Unanswered(const Result<QueryResult>& result) { return result && result->get() == nullptr; }

void MarkSkipped(AsyncConnection::Results& results) {
  for (auto& result : results) {
    if (Unanswered(result)) result = Fail(Skipped);
  }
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
  std::string_view name;
};

asio::awaitable<Result<std::unique_ptr<AsyncConnection>>> AsyncConnection::Connect(const SessionSettings& settings,
                                                                                   Duration timeLimit) {
  std::unique_ptr<PGconn, Finish> conn(PQconnectStartParams(settings.keywords(), settings.values(), 0));
  if (!conn) co_return Fail("out of memory while connecting");
  if (auto connected = co_await PollUntilConnected(conn.get(), timeLimit); !connected) {
    co_return Fail(connected.error());
  }

  std::vector<Statement> corrections;
  for (std::string_view sql : SessionSettings::Corrections(conn.get()))
    corrections.push_back({.name = {}, .sql = sql, .parameters = 0});
  auto connection = Adopt(co_await asio::this_coro::executor, conn.release(), timeLimit);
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

Result<std::unique_ptr<AsyncConnection>> AsyncConnection::Adopt(asio::any_io_executor executor, PGconn* conn,
                                                                Duration timeLimit) {
  auto connection = std::make_unique<AsyncConnection>(Key{}, std::move(executor), conn, timeLimit);
  if (PQsetnonblocking(conn, 1) != 0 || PQenterPipelineMode(conn) != 1) return Fail(ClientMessage(conn));
  if (auto watched = connection->socket_.watch(PQsocket(conn)); !watched) return Fail(watched.error());
  return connection;
}

AsyncConnection::AsyncConnection(Key, asio::any_io_executor executor, PGconn* conn, Duration timeLimit)
    : conn_(conn), socket_(executor), deadline_(executor), timeLimit_(timeLimit) {}

AsyncConnection::~AsyncConnection() = default;

bool AsyncConnection::broken() const {
  return running_ || !failure_.empty() || PQstatus(conn_.get()) == CONNECTION_BAD;
}

bool AsyncConnection::probe() {
  if (broken()) return false;
  pollfd server{.fd = PQsocket(conn_.get()), .events = POLLIN, .revents = 0};
  if (::poll(&server, 1, 0) == 0) return true;
  (void)PQconsumeInput(conn_.get());
  const std::string message = ClientMessage(conn_.get());
  (void)failed(message.empty() ? "the database closed the connection" : message);
  return false;
}

Status AsyncConnection::failed(std::string message) {
  failure_ = message.empty() ? "connection to the database failed" : message;
  socket_.forget();
  return Fail(failure_);
}

asio::awaitable<Result<AsyncConnection::Results>> AsyncConnection::run(std::span<const Query> queries) {
  if (running_) co_return Fail("connection is busy");
  if (broken()) co_return Fail(failure_.empty() ? ClientMessage(conn_.get()) : failure_);
  Results results;
  results.reserve(queries.size());
  for (std::size_t i = 0; i < queries.size(); ++i) results.emplace_back(QueryResult(nullptr));

  steps_.clear();
  for (std::size_t i = 0; i < queries.size(); ++i) {
    if (auto valid = detail::CheckParams(queries[i].parameters); !valid) {
      results[i] = Fail(valid.error());
      break;
    }
    if (auto sent = send(queries[i], i); !sent) co_return Fail(sent.error());
  }
  if (!steps_.empty()) {
    if (PQpipelineSync(conn_.get()) != 1) co_return Fail(failed(ClientMessage(conn_.get())).error());
    running_ = true;  // stays set if this frame is destroyed before the results are in
    deadline_.expires_after(timeLimit_);
    if (auto received = co_await receive(results); !received) co_return Fail(received.error());
    running_ = false;
  }
  MarkSkipped(results);
  co_return results;
}

Status AsyncConnection::send(const Query& query, std::size_t index) {
  const Statement& statement = *query.statement;
  std::vector<const char*>& values = parameterValues_;
  values.clear();
  for (const auto& parameter : query.parameters) values.push_back(parameter ? parameter->c_str() : nullptr);
  const int count = static_cast<int>(values.size());

  if (statement.name.empty()) {
    if (PQsendQueryParams(conn_.get(), statement.sql.data(), count, nullptr, values.data(), nullptr, nullptr, 0) != 1) {
      return failed(ClientMessage(conn_.get()));
    }
    steps_.push_back({index, false, {}});
    return {};
  }
  // Prepared in the same pipeline, just before its first execution: no round trip of its own.
  if (std::ranges::find(prepared_, statement.name) == prepared_.end()) {
    if (PQsendPrepare(conn_.get(), statement.name.data(), statement.sql.data(), statement.parameters, nullptr) != 1) {
      return failed(ClientMessage(conn_.get()));
    }
    prepared_.push_back(statement.name);
    steps_.push_back({index, true, statement.name});
  }
  if (PQsendQueryPrepared(conn_.get(), statement.name.data(), count, values.data(), nullptr, nullptr, 0) != 1) {
    return failed(ClientMessage(conn_.get()));
  }
  steps_.push_back({index, false, statement.name});
  return {};
}

// Sends what libpq still holds and takes the results in as they come, until the pipeline's end.
asio::awaitable<Status> AsyncConnection::receive(Results& results) {
  std::size_t next = 0;
  bool synced = false;
  for (;;) {
    const int flushed = PQflush(conn_.get());
    if (flushed < 0) co_return failed(ClientMessage(conn_.get()));
    // The loop reports a socket's readiness only when it changes, so everything already readable is
    // taken in before waiting.
    if (PQconsumeInput(conn_.get()) != 1) co_return failed(ClientMessage(conn_.get()));
    if (auto collected = collect(next, synced, results); !collected) co_return collected;
    if (synced) co_return Status{};
    if (auto ready = co_await waitForServer(flushed == 1); !ready) co_return ready;
  }
}

Status AsyncConnection::collect(std::size_t& next, bool& synced, Results& results) {
  while (!PQisBusy(conn_.get())) {
    if (PQstatus(conn_.get()) == CONNECTION_BAD) return failed(ClientMessage(conn_.get()));
    PGresult* raw = PQgetResult(conn_.get());
    if (raw == nullptr) {  // the end of a step's results
      if (++next > steps_.size()) return failed("the server answered more statements than were sent");
      continue;
    }
    QueryResult result(raw);
    if (PQresultStatus(raw) == PGRES_PIPELINE_SYNC) {
      synced = true;
      return {};
    }
    if (next >= steps_.size()) return failed("the server answered more statements than were sent");
    record(steps_[next], std::move(result), results);
  }
  if (PQstatus(conn_.get()) == CONNECTION_BAD) return failed(ClientMessage(conn_.get()));
  return {};
}

void AsyncConnection::record(const Step& step, QueryResult result, Results& results) {
  const PGresult* raw = result.get();
  const ExecStatusType status = PQresultStatus(raw);
  if (status == PGRES_PIPELINE_ABORTED) return;  // stays skipped, or keeps its preparation's error
  Result<QueryResult>& slot = results[step.query];
  if (step.prepare) {
    if (status == PGRES_COMMAND_OK) return;
    std::erase(prepared_, step.name);  // the session does not know it after all
    slot = Fail(ResultMessage(raw));
    return;
  }
  if (detail::Succeeded(status)) {
    slot = std::move(result);
  } else {
    slot = Fail(ResultMessage(raw));
  }
}

asio::awaitable<Status> AsyncConnection::waitForServer(bool writing) {
  using namespace asio::experimental::awaitable_operators;
  using asio::posix::descriptor_base;
  auto& descriptor = socket_.descriptor();
  auto errorOf = [](auto& which) { return std::visit([](auto& outcome) { return std::get<0>(outcome); }, which); };
  boost::system::error_code error;
  bool late = false;
  if (writing) {
    // Waiting to write alone could stall for good if the server waits for us to read its results.
    auto which =
        co_await (descriptor.async_wait(descriptor_base::wait_read, AsTuple) ||
                  descriptor.async_wait(descriptor_base::wait_write, AsTuple) || deadline_.async_wait(AsTuple));
    late = which.index() == 2;
    error = errorOf(which);
  } else {
    auto which = co_await (descriptor.async_wait(descriptor_base::wait_read, AsTuple) || deadline_.async_wait(AsTuple));
    late = which.index() == 1;
    error = errorOf(which);
  }
  if (late) {
    timedOut_ = true;
    co_return failed("no answer from the database within " + Describe(timeLimit_));
  }
  if (error) co_return failed("waiting for the database: " + error.message());
  co_return Status{};
}

}  // namespace platform::pg
