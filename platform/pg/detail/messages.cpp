/*
 * Turns libpq's error state into strings that own their text, and vets parameters before a
 * statement is sent. The functions keep no state and work from their arguments alone.
 */
#include "platform/pg/detail/messages.hpp"

namespace platform::pg::detail {

namespace {

std::string TrimEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

std::string ClientMessage(const PGconn* conn) { return TrimEnd(PQerrorMessage(conn)); }

std::string ResultMessage(const PGresult* result) {
  const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY);
  const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
  const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  // A null field cannot be joined to a std::string, so one missing field is enough to fall back on
  // libpq's text.
  if (severity == nullptr || primary == nullptr || state == nullptr) {
    return TrimEnd(PQresultErrorMessage(result));
  }
  return std::string(severity) + ": " + primary + " (SQLSTATE " + state + ")";
}

bool Succeeded(ExecStatusType status) {
  // An empty statement counts as success, the COPY states as failure.
  return status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK || status == PGRES_EMPTY_QUERY;
}

std::string Describe(std::chrono::steady_clock::duration limit) {
  // The cast drops fractions of a millisecond; 4000 then gives "4 s" and 1500 gives "1500 ms".
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  if (milliseconds % 1000 == 0) return std::to_string(milliseconds / 1000) + " s";
  return std::to_string(milliseconds) + " ms";
}

Status CheckParams(std::span<const std::optional<std::string>> params) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (params[i] && params[i]->find('\0') != std::string::npos) {
      // SQL numbers parameters from 1, so i = 0 is reported as $1.
      return Fail("parameter $" + std::to_string(i + 1) + " contains a zero byte");
    }
  }
  return {};
}

}  // namespace platform::pg::detail
