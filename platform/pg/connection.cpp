/*
 * Runs statements on one libpq session with blocking calls and returns each failure as an error
 * value. Opening and resetting both end in the same session set-up, which itself goes through
 * exec. The handle is null once closed or released, so exec, reset and broken test it before libpq
 * sees it.
 */
#include "platform/pg/connection.hpp"

#include "platform/pg/detail/messages.hpp"
#include "platform/pg/session_settings.hpp"

namespace platform::pg {

using detail::CheckParams;
using detail::ClientMessage;
using detail::ResultMessage;
using detail::Succeeded;

Result<Connection> Connection::Open(const std::string& conninfo) {
  auto settings = SessionSettings::For(conninfo);
  if (!settings) return std::unexpected(settings.error());
  Connection connection(UniqueConn(PQconnectdbParams(settings->keywords(), settings->values(), 0)));
  // Null means that libpq could not allocate the handle; a refused connection still gives one,
  // with a bad status and a message.
  if (!connection.conn_) return Fail("out of memory while connecting");
  if (PQstatus(connection.conn_.get()) != CONNECTION_OK) return Fail(ClientMessage(connection.conn_.get()));
  if (auto ready = connection.setUpSession(); !ready) return std::unexpected(ready.error());
  return connection;
}

Status Connection::setUpSession() {
  for (std::string_view sql : SessionSettings::Corrections(conn_.get())) {
    if (auto set = exec(sql); !set) return std::unexpected(set.error());
  }
  return {};
}

Result<QueryResult> Connection::exec(std::string_view sql, const std::vector<std::optional<std::string>>& params) {
  if (!conn_) return Fail("connection is closed");
  if (auto valid = CheckParams(params); !valid) return std::unexpected(valid.error());
  std::vector<const char*> values;
  values.reserve(params.size());
  // The pointers borrow from params for the length of the call. An empty string stays a non-null
  // pointer, distinct from NULL.
  for (const auto& param : params) values.push_back(param ? param->c_str() : nullptr);
  std::string text(sql);
  // Always the extended protocol: exactly one statement per call, even without parameters.
  PGresult* raw = PQexecParams(conn_.get(), text.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                               nullptr, nullptr, 0);
  // Owns raw before the checks, so that a failed result is freed too, once its message is read.
  QueryResult result(raw);
  if (raw == nullptr) return Fail(ClientMessage(conn_.get()));
  if (!Succeeded(PQresultStatus(raw))) return Fail(ResultMessage(raw));
  return result;
}

bool Connection::broken() const { return !conn_ || PQstatus(conn_.get()) == CONNECTION_BAD; }

Status Connection::reset() {
  if (!conn_) return Fail("connection is closed");
  PQreset(conn_.get());
  // A failed reset keeps the handle, so broken() reports it and reset can be tried again.
  if (PQstatus(conn_.get()) != CONNECTION_OK) return Fail(ClientMessage(conn_.get()));
  return setUpSession();
}

void Connection::close() { conn_.reset(); }

}  // namespace platform::pg
