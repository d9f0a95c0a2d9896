#pragma once

#include <libpq-fe.h>

#include <memory>

namespace platform::pg {

// Ends a libpq session: the only place that calls PQfinish.
struct FinishConn {
  void operator()(PGconn* conn) const noexcept { PQfinish(conn); }
};

// Owns one libpq session, open or failed, and finishes it. Ownership passes only by moving it.
using UniqueConn = std::unique_ptr<PGconn, FinishConn>;

}  // namespace platform::pg
