/*
 * Awaits the posts and then the page count, one after the other, and moves the posts into the
 * combined result.
 */
#include "data/page_reader.hpp"

namespace data {

asio::awaitable<platform::Result<PageAndMaxPages>> PageReader::PostsByPageAndMaxPages(std::int64_t page) {
  auto posts = co_await PostsByPage(page);
  if (!posts) co_return std::unexpected(posts.error());
  auto maxPages = co_await MaxPages();
  if (!maxPages) co_return std::unexpected(maxPages.error());
  co_return PageAndMaxPages{std::move(*posts), *maxPages};
}

}  // namespace data
