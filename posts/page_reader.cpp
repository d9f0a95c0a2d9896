/*
 * Runs the two reads one after the other; when the page fails, its error fills both halves.
 */
#include "posts/page_reader.hpp"

namespace posts {

asio::awaitable<PageAndMaxPages> PageReader::postsByPageAndMaxPages(std::int64_t page) {
  auto posts = co_await PostsByPage(page);
  if (!posts) co_return PageAndMaxPages{posts, std::unexpected(posts.error())};
  auto maxPages = co_await MaxPages();
  co_return PageAndMaxPages{std::move(posts), std::move(maxPages)};
}

}  // namespace posts
