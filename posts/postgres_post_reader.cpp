/*
 * Looks up one post by UUID with a single statement sent through the pool. The run, the statement
 * and the number of rows are checked in that order before the row is scanned.
 */
#include "posts/postgres_post_reader.hpp"

#include <utility>

#include "posts/detail/post_rows.hpp"
#include "posts/detail/post_statements.hpp"

namespace posts {

asio::awaitable<platform::Result<Post>> PostgresPostReader::PostByUUID(std::string uuid) {
  platform::pg::Query query{&detail::PostByUUIDStatement, {}};
  query.parameters.emplace_back(std::move(uuid));  // a braced list would copy it
  auto results = co_await db_.run({&query, 1});
  if (!results) co_return std::unexpected(results.error());
  const auto& result = results->front();
  if (!result) co_return std::unexpected(result.error());
  // ScanPost would read row 0 without asking whether it exists, so an empty result is turned away
  // here.
  if (result->rows() == 0) co_return platform::Fail(detail::NoRows());
  co_return detail::ScanPost(*result, 0);
}

std::unique_ptr<PostgresPostReader> NewPostgresPostReader(platform::pg::Pool& db) {
  return std::make_unique<PostgresPostReader>(db);
}

}  // namespace posts
