/*
 * Looks up one post with the UUID passed as a statement parameter, not spliced into the SQL text.
 */
#include "data/postgres_post_reader.hpp"

#include "data/detail/post_rows.hpp"

namespace data {

platform::Result<Post> PostgresPostReader::PostByUUID(const std::string& uuid) {
  auto connection = db.acquire();
  auto result =
      connection->exec("select id, content, created_at, title, user_id, uuid from posts where uuid = $1", {uuid});
  if (!result) return std::unexpected(result.error());
  // A query that matches nothing still succeeds, so the empty result becomes an error before row 0
  // is read.
  if (result->rows() == 0) return platform::fail(detail::noRows());
  return detail::scanPost(*result, 0);
}

std::unique_ptr<PostgresPostReader> NewPostgresPostReader(platform::pg::Pool& db) {
  return std::make_unique<PostgresPostReader>(db);
}

}  // namespace data
