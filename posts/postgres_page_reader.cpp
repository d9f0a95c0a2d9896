#include "posts/postgres_page_reader.hpp"

#include <optional>
#include <span>
#include <string>

#include "posts/detail/post_rows.hpp"
#include "posts/detail/post_statements.hpp"

namespace posts {

namespace {

using platform::pg::Query;
using platform::pg::QueryResult;

// (page - 1) * PostsPerPage, or nothing when that leaves the 64-bit range.
std::optional<std::int64_t> pageOffset(std::int64_t page) {
  std::int64_t before = 0;
  std::int64_t offset = 0;
  if (__builtin_sub_overflow(page, 1, &before) || __builtin_mul_overflow(before, PostsPerPage, &offset)) {
    return std::nullopt;
  }
  return offset;
}

std::int64_t pagesFor(std::int64_t count) { return count / PostsPerPage + (count % PostsPerPage != 0 ? 1 : 0); }

Query countQuery() { return {&detail::CountPostsStatement, {}}; }

// The count, then the page's posts; the database refuses a negative offset, and a page before the
// first simply holds no posts, so its select is left out.
std::vector<Query> pageQueries(std::int64_t page) {
  std::vector<Query> queries{countQuery()};
  if (auto offset = pageOffset(page); offset && *offset >= 0) {
    queries.push_back({&detail::PostsPageStatement, {std::to_string(*offset), std::to_string(PostsPerPage)}});
  }
  return queries;
}

// The page from the results of pageQueries, with the outcome of running them one after another.
platform::Result<std::vector<Post>> pageFrom(std::int64_t page, std::span<const platform::Result<QueryResult>> results) {
  auto count = detail::countOf(results[0]);
  if (!count) return std::unexpected(count.error());
  auto offset = pageOffset(page);
  if (!offset) return platform::fail(ErrPageDoesNotExist());
  if (*offset < 0) return std::vector<Post>{};
  if (*count < *offset) return platform::fail(ErrPageDoesNotExist());
  if (!results[1]) return std::unexpected(results[1].error());
  return detail::scanPosts(*results[1]);
}

}  // namespace

const platform::Error& ErrPageDoesNotExist() {
  static constexpr platform::ErrorTag tag;
  static const platform::Error error(tag, "PostgresPageReader: requested page does not exist");
  return error;
}

asio::awaitable<platform::Result<std::int64_t>> PostgresPageReader::MaxPages() {
  const Query count = countQuery();
  auto results = co_await db.run({&count, 1});
  if (!results) co_return std::unexpected(results.error());
  auto posts = detail::countOf(results->front());
  if (!posts) co_return std::unexpected(posts.error());
  co_return pagesFor(*posts);
}

asio::awaitable<platform::Result<std::vector<Post>>> PostgresPageReader::PostsByPage(std::int64_t page) {
  auto results = co_await db.run(pageQueries(page));
  if (!results) co_return std::unexpected(results.error());
  co_return pageFrom(page, *results);
}

asio::awaitable<PageAndMaxPages> PostgresPageReader::PostsByPageAndMaxPages(std::int64_t page) {
  auto queries = pageQueries(page);
  queries.push_back(countQuery());
  auto results = co_await db.run(queries);
  if (!results) co_return PageAndMaxPages{std::unexpected(results.error()), std::unexpected(results.error())};
  auto posts = pageFrom(page, *results);
  if (!posts) co_return PageAndMaxPages{posts, std::unexpected(posts.error())};
  auto count = detail::countOf(results->back());
  if (!count) co_return PageAndMaxPages{std::move(posts), std::unexpected(count.error())};
  co_return PageAndMaxPages{std::move(posts), pagesFor(*count)};
}

std::unique_ptr<PostgresPageReader> NewPostgresPageReader(platform::pg::Pool& db) {
  return std::make_unique<PostgresPageReader>(db);
}

}  // namespace posts
