/*
 * Reads cells straight from the owned libpq result and duplicates it on request.
 */
#include "platform/pg/query_result.hpp"

namespace platform::pg {

int QueryResult::rows() const { return PQntuples(result_.get()); }

int QueryResult::columns() const { return PQnfields(result_.get()); }

std::string_view QueryResult::value(int row, int column) const {
  const char* text = PQgetvalue(result_.get(), row, column);
  return {text, static_cast<std::size_t>(PQgetlength(result_.get(), row, column))};
}

bool QueryResult::isNull(int row, int column) const { return PQgetisnull(result_.get(), row, column) == 1; }

Result<QueryResult> QueryResult::copy() const {
  // PQcopyResult returns null for a null source as well as when memory runs out, so the empty case
  // is answered first and null below means failure.
  if (!result_) return QueryResult(nullptr);
  PGresult* copied = PQcopyResult(result_.get(), PG_COPYRES_ATTRS | PG_COPYRES_TUPLES);
  if (copied == nullptr) return Fail("out of memory while copying a result");
  return QueryResult(copied);
}

}  // namespace platform::pg
