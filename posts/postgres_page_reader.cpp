/*
 * Answers the listing's questions with batches of statements sent through the pool. PageQueries
 * decides which statements a page needs and PageFrom reads their results by position, so the two
 * must change together. Errors come in two layers: the run as a whole can fail, and so can each
 * statement in it, and both are checked before a row is read.
 */
#include "posts/postgres_page_reader.hpp"

#include <boost/container/static_vector.hpp>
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
std::optional<std::int64_t> PageOffset(std::int64_t page) {
  // Page 3 gives (3 - 1) * 3 = 6 and page 0 gives -3. The builtins report an overflow instead of
  // running into undefined behaviour.
  std::int64_t before = 0;
  std::int64_t offset = 0;
  if (__builtin_sub_overflow(page, 1, &before) || __builtin_mul_overflow(before, PostsPerPage, &offset)) {
    return std::nullopt;
  }
  return offset;
}

// Rounds up without adding to the count first, which could overflow near the top of the range: 6
// posts give 2 pages, 7 give 2 + 1 = 3.
std::int64_t PagesFor(std::int64_t count) { return count / PostsPerPage + (count % PostsPerPage != 0 ? 1 : 0); }

Query CountQuery() { return {&detail::CountPostsStatement, {}}; }

// At most the count, the page's select and a second count (postsByPageAndMaxPages), held in place.
using Queries = boost::container::static_vector<Query, 3>;

// The count, then the page's posts; the database refuses a negative offset, and a page before the
// first simply holds no posts, so its select is left out.
Queries PageQueries(std::int64_t page) {
  // The count is always first, so PageFrom finds it at results[0] even when the page's select is
  // left out.
  Queries queries{CountQuery()};
  if (auto offset = PageOffset(page); offset && *offset >= 0) {
    queries.push_back({&detail::PostsPageStatement, {std::to_string(*offset), std::to_string(PostsPerPage)}});
  }
  return queries;
}

// The page from the results of PageQueries, with the outcome of running them one after another.
platform::Result<std::vector<Post>> PageFrom(std::int64_t page,
                                             std::span<const platform::Result<QueryResult>> results) {
  auto count = detail::CountOf(results[0]);
  if (!count) return std::unexpected(count.error());
  auto offset = PageOffset(page);
  // The offset is tested before results[1] is touched. For page 0 no select was sent, and in
  // postsByPageAndMaxPages results[1] is then the second count, which must not be read as posts.
  if (!offset) return platform::Fail(ErrPageDoesNotExist());
  if (*offset < 0) return std::vector<Post>{};
  // With 6 posts, page 3 has offset 6 and goes on to an empty list, while page 4 has offset 9 and
  // fails.
  if (*count < *offset) return platform::Fail(ErrPageDoesNotExist());
  if (!results[1]) return std::unexpected(results[1].error());
  return detail::ScanPosts(*results[1]);
}

}  // namespace

// The error is built once, on the first call, and lives until the program ends, so the reference
// may be kept.
const platform::Error& ErrPageDoesNotExist() {
  static constexpr platform::ErrorTag Tag;
  static const platform::Error Error(Tag, "PostgresPageReader: requested page does not exist");
  return Error;
}

asio::awaitable<platform::Result<std::int64_t>> PostgresPageReader::MaxPages() {
  // A named local, because run is handed only a pointer and a length, and the query has to last
  // through the co_await.
  const Query count = CountQuery();
  auto results = co_await db_.run({&count, 1});
  if (!results) co_return std::unexpected(results.error());
  auto posts = detail::CountOf(results->front());
  if (!posts) co_return std::unexpected(posts.error());
  co_return PagesFor(*posts);
}

asio::awaitable<platform::Result<std::vector<Post>>> PostgresPageReader::PostsByPage(std::int64_t page) {
  const Queries queries = PageQueries(page);
  auto results = co_await db_.run({queries.data(), queries.size()});
  if (!results) co_return std::unexpected(results.error());
  co_return PageFrom(page, *results);
}

asio::awaitable<PageAndMaxPages> PostgresPageReader::postsByPageAndMaxPages(std::int64_t page) {
  auto queries = PageQueries(page);
  // Stands for the count MaxPages would make after the page. It goes last, so results->back()
  // finds it whether two or three statements were sent.
  queries.push_back(CountQuery());
  auto results = co_await db_.run({queries.data(), queries.size()});
  if (!results) co_return PageAndMaxPages{std::unexpected(results.error()), std::unexpected(results.error())};
  auto posts = PageFrom(page, *results);
  // A failed page settles both halves, and the second count is not looked at.
  if (!posts) co_return PageAndMaxPages{posts, std::unexpected(posts.error())};
  auto count = detail::CountOf(results->back());
  if (!count) co_return PageAndMaxPages{std::move(posts), std::unexpected(count.error())};
  co_return PageAndMaxPages{std::move(posts), PagesFor(*count)};
}

asio::awaitable<platform::Result<std::vector<Post>>> PostgresPageReader::newestPosts(std::int64_t count) {
  const Query newest{&detail::NewestPostsStatement, {std::to_string(count)}};
  auto results = co_await db_.run({&newest, 1});
  if (!results) co_return std::unexpected(results.error());
  const auto& result = results->front();
  if (!result) co_return std::unexpected(result.error());
  co_return detail::ScanPosts(*result);
}

std::unique_ptr<PostgresPageReader> NewPostgresPageReader(platform::pg::Pool& db) {
  return std::make_unique<PostgresPageReader>(db);
}

}  // namespace posts
