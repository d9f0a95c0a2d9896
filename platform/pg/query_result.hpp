#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string_view>

#include "platform/errors/error.hpp"

namespace platform::pg {

// The complete result of one statement, owned; rows and columns counted from 0.
class QueryResult {
 public:
  explicit QueryResult(PGresult* result) noexcept : result_(result) {}

  QueryResult(QueryResult&&) noexcept = default;
  QueryResult& operator=(QueryResult&&) noexcept = default;
  QueryResult(const QueryResult&) = delete;
  QueryResult& operator=(const QueryResult&) = delete;

  int rows() const;
  int columns() const;
  // The value in the server's text form; empty for NULL. Valid as long as this result lives.
  std::string_view value(int row, int column) const;
  bool isNull(int row, int column) const;
  // A result of its own with the same columns and rows (its status is always PGRES_TUPLES_OK); an
  // empty one for an empty one.
  Result<QueryResult> copy() const;
  // The libpq result itself, for its status and error fields.
  const PGresult* get() const noexcept { return result_.get(); }

 private:
  struct Clear {
    void operator()(PGresult* result) const noexcept { PQclear(result); }
  };
  std::unique_ptr<PGresult, Clear> result_;
};

}  // namespace platform::pg
