#pragma once

#include <memory>
#include <string>

#include "platform/pg/pool.hpp"
#include "posts/post_reader.hpp"

namespace posts {

// PostReader over the table posts. Holds no state besides the pool, which it does not own.
class PostgresPostReader : public PostReader {
 public:
  explicit PostgresPostReader(platform::pg::Pool& db) : db_(db) {}

  // "no rows in result set" when no post has the UUID; a text that is no UUID at all is refused by the
  // database, which comes back as an error too.
  asio::awaitable<platform::Result<Post>> PostByUUID(std::string uuid) override;

 private:
  platform::pg::Pool& db_;
};

std::unique_ptr<PostgresPostReader> NewPostgresPostReader(platform::pg::Pool& db);

}  // namespace posts
