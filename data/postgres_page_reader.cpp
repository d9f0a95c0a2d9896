/*
 * Reads listing pages with offset and limit. PostsByPage counts the posts first, because the count
 * decides whether the requested page exists, and then fetches the rows over the same connection.
 */
#include "data/postgres_page_reader.hpp"

#include <optional>
#include <string>

#include "data/detail/post_rows.hpp"

namespace data {

namespace {

// (page - 1) * PostsPerPage, or nothing when that leaves the 64-bit range.
std::optional<std::int64_t> pageOffset(std::int64_t page) {
  std::int64_t before = 0;
  std::int64_t offset = 0;
  // The builtins report overflow instead of wrapping, so a huge page number cannot turn into a
  // valid offset.
  if (__builtin_sub_overflow(page, 1, &before) || __builtin_mul_overflow(before, PostsPerPage, &offset)) {
    return std::nullopt;
  }
  return offset;
}

}  // namespace

const platform::Error& ErrPageDoesNotExist() {
  static const platform::Error error("PostgresPageReader: requested page does not exist");
  return error;
}

platform::Result<std::int64_t> PostgresPageReader::MaxPages() {
  auto connection = db.acquire();
  auto count = detail::countPosts(*connection);
  if (!count) return std::unexpected(count.error());
  // Rounds up without adding to the count first, which could overflow. With 10 posts per page, 21
  // posts give 2 + 1 = 3.
  return *count / PostsPerPage + (*count % PostsPerPage != 0 ? 1 : 0);
}

platform::Result<std::vector<Post>> PostgresPageReader::PostsByPage(std::int64_t page) {
  auto connection = db.acquire();
  auto count = detail::countPosts(*connection);
  if (!count) return std::unexpected(count.error());
  auto offset = pageOffset(page);
  if (!offset) return platform::fail(ErrPageDoesNotExist());
  // The database refuses a negative offset; a page before the first simply holds no posts.
  if (*offset < 0) return std::vector<Post>{};
  // An offset equal to the count passes, so page 1 of an empty table is an empty list, not an
  // error.
  if (*count < *offset) return platform::fail(ErrPageDoesNotExist());
  auto result = connection->exec(
      "select id, content, created_at, title, user_id, uuid from posts order by created_at desc offset $1 limit $2",
      {std::to_string(*offset), std::to_string(PostsPerPage)});
  if (!result) return std::unexpected(result.error());
  return detail::scanPosts(*result);
}

std::unique_ptr<PostgresPageReader> NewPostgresPageReader(platform::pg::Pool& db) {
  return std::make_unique<PostgresPageReader>(db);
}

}  // namespace data
