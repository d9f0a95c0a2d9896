#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/pg/pool.hpp"
#include "posts/page_reader.hpp"

namespace posts {

// The error of a page number past the last page; tell it with is().
const platform::Error& ErrPageDoesNotExist();

// PageReader over the table posts. Holds no state besides the pool, which it does not own; every call
// asks the database afresh.
class PostgresPageReader : public PageReader {
 public:
  explicit PostgresPageReader(platform::pg::Pool& db) : db_(db) {}

  // A page that begins exactly at the end of the posts is empty, one past it is ErrPageDoesNotExist.
  // Pages below 1 are empty; a page whose first post's position is beyond 64 bits does not exist.
  asio::awaitable<platform::Result<std::vector<Post>>> PostsByPage(std::int64_t page) override;
  asio::awaitable<platform::Result<std::int64_t>> MaxPages() override;
  // Both in one round trip: count, page, count sent together.
  asio::awaitable<PageAndMaxPages> postsByPageAndMaxPages(std::int64_t page) override;
  asio::awaitable<platform::Result<std::vector<Post>>> newestPosts(std::int64_t count) override;

 private:
  platform::pg::Pool& db_;
};

std::unique_ptr<PostgresPageReader> NewPostgresPageReader(platform::pg::Pool& db);

}  // namespace posts
