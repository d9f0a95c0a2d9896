#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/errors/error.hpp"
#include "platform/pg/query_result.hpp"
#include "platform/pg/unique_conn.hpp"

namespace platform::pg {

// One PostgreSQL client connection. Every session runs with client_encoding UTF8, TimeZone UTC and
// DateStyle ISO (SessionSettings), so text and date-time values always come back in the same form
// whatever the server's settings and the PG* environment variables.
// Not for use by two threads at once.
class Connection {
 public:
  // Connects from a libpq connection string (keyword=value pairs or a postgres:// URI; what it leaves
  // out comes from the PG* environment variables). The error is libpq's own message.
  static Result<Connection> Open(const std::string& conninfo);

  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() = default;

  // Runs one statement with text parameters $1..$n (nullopt sends NULL) and returns its whole result.
  // A server error reads "SEVERITY: message (SQLSTATE XXXXX)"; other failures carry libpq's text.
  Result<QueryResult> exec(std::string_view sql, const std::vector<std::optional<std::string>>& params = {});

  // Whether the link to the server is known to be broken (a statement failed on a lost connection).
  bool broken() const;
  // Reconnects with the original parameters and sets the session up again.
  Status reset();
  // Ends the session; idempotent, and the destructor does it too.
  void close();
  // Hands the open session over to the caller; this object is closed after.
  UniqueConn release() noexcept { return std::move(conn_); }

 private:
  explicit Connection(UniqueConn conn) noexcept : conn_(std::move(conn)) {}
  Status setUpSession();

  UniqueConn conn_;
};

}  // namespace platform::pg
