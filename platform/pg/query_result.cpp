#include "platform/pg/query_result.hpp"

namespace platform::pg {

int QueryResult::rows() const { return PQntuples(result_.get()); }

int QueryResult::columns() const { return PQnfields(result_.get()); }

std::string_view QueryResult::value(int row, int column) const {
  const char* text = PQgetvalue(result_.get(), row, column);
  return {text, static_cast<std::size_t>(PQgetlength(result_.get(), row, column))};
}

bool QueryResult::isNull(int row, int column) const { return PQgetisnull(result_.get(), row, column) == 1; }

}  // namespace platform::pg
