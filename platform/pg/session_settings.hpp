#pragma once

#include <libpq-fe.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.hpp"

namespace platform::pg {

// The settings every session of ours runs with, whatever the server, the connection string or the PG*
// environment variables say: text in UTF-8, date-times in ISO form at UTC. They travel in the startup
// packet (the "client_encoding" parameter and -c options in "options"), so they cost no round trip and
// come back with every PQreset; the few cases that the startup packet cannot settle (PGTZ and
// PGDATESTYLE, which libpq sends after the options, or a service file that may hold options of its own)
// are mended after connecting by the statements that Corrections names. TCP keepalives and a connect
// timeout are added where the connection string does not set them.
//
//   auto settings = SessionSettings::For(conninfo);
//   PGconn* conn = PQconnectdbParams(settings->keywords(), settings->values(), 0);  // or PQconnectStartParams
//   for (std::string_view sql : SessionSettings::Corrections(conn)) ...run sql...
class SessionSettings {
 public:
  // The connection string's parameters (keyword=value pairs or a postgres:// URI) with the settings
  // added; the error is libpq's message for a malformed string.
  static Result<SessionSettings> For(const std::string& conninfo);

  SessionSettings(SessionSettings&&) noexcept = default;
  SessionSettings& operator=(SessionSettings&&) noexcept = default;
  SessionSettings(const SessionSettings&) = delete;
  SessionSettings& operator=(const SessionSettings&) = delete;
  ~SessionSettings() = default;

  // Null-terminated arrays for PQconnectdbParams and PQconnectStartParams (expand_dbname 0), valid as
  // long as this object lives.
  const char* const* keywords() const noexcept { return keywordPointers_.data(); }
  const char* const* values() const noexcept { return valuePointers_.data(); }

  // The SET statements an open session still needs, read from the settings the server reported at
  // start-up; usually none.
  static std::vector<std::string_view> Corrections(const PGconn* conn);

 private:
  SessionSettings() = default;
  void add(std::string keyword, std::string value);
  void addDefaults(bool service);

  std::vector<std::string> keywords_;
  std::vector<std::string> values_;
  std::vector<const char*> keywordPointers_;
  std::vector<const char*> valuePointers_;
};

}  // namespace platform::pg
