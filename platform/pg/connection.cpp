#include "platform/pg/connection.hpp"

#include <cstring>

#include "platform/pg/session_settings.hpp"

namespace platform::pg {

namespace {

std::string trimEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string clientMessage(const PGconn* conn) { return trimEnd(PQerrorMessage(conn)); }

// "ERROR: relation "posts" does not exist (SQLSTATE 42P01)" for the server's errors, libpq's own
// text for the failures that it detects itself.
std::string resultMessage(const PGresult* result) {
  const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY);
  const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
  const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  if (severity == nullptr || primary == nullptr || state == nullptr) {
    return trimEnd(PQresultErrorMessage(result));
  }
  return std::string(severity) + ": " + primary + " (SQLSTATE " + state + ")";
}

bool succeeded(ExecStatusType status) {
  return status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK || status == PGRES_EMPTY_QUERY;
}

// libpq takes parameters as C strings, so a zero byte would silently cut a value short.
Status checkParams(const std::vector<std::optional<std::string>>& params) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (params[i] && params[i]->find('\0') != std::string::npos) {
      return fail("parameter $" + std::to_string(i + 1) + " contains a zero byte");
    }
  }
  return {};
}

}  // namespace

Result<Connection> Connection::Open(const std::string& conninfo) {
  auto settings = SessionSettings::For(conninfo);
  if (!settings) return std::unexpected(settings.error());
  Connection connection(PQconnectdbParams(settings->keywords(), settings->values(), 0));
  if (!connection.conn_) return fail("out of memory while connecting");
  if (PQstatus(connection.conn_.get()) != CONNECTION_OK) return fail(clientMessage(connection.conn_.get()));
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
  if (!conn_) return fail("connection is closed");
  if (auto valid = checkParams(params); !valid) return std::unexpected(valid.error());
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& param : params) values.push_back(param ? param->c_str() : nullptr);
  std::string text(sql);
  // Always the extended protocol: exactly one statement per call, even without parameters.
  PGresult* raw = PQexecParams(conn_.get(), text.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                               nullptr, nullptr, 0);
  QueryResult result(raw);
  if (raw == nullptr) return fail(clientMessage(conn_.get()));
  if (!succeeded(PQresultStatus(raw))) return fail(resultMessage(raw));
  return result;
}

bool Connection::broken() const { return !conn_ || PQstatus(conn_.get()) == CONNECTION_BAD; }

Status Connection::reset() {
  if (!conn_) return fail("connection is closed");
  PQreset(conn_.get());
  if (PQstatus(conn_.get()) != CONNECTION_OK) return fail(clientMessage(conn_.get()));
  return setUpSession();
}

void Connection::close() { conn_.reset(); }

}  // namespace platform::pg
