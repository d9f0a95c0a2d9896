#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <vector>

#include "platform/errors/error.hpp"
#include "posts/post.hpp"

namespace posts {

namespace asio = boost::asio;

// What PostsByPage and then MaxPages give; MaxPages counts only where PostsByPage succeeded.
struct PageAndMaxPages {
  platform::Result<std::vector<Post>> posts;
  platform::Result<std::int64_t> maxPages;
};

// Cuts the posts, newest first, into listing pages of PostsPerPage posts.
class PageReader {
 public:
  virtual ~PageReader() = default;

  // The posts of a page counted from 1, newest first.
  virtual asio::awaitable<platform::Result<std::vector<Post>>> PostsByPage(std::int64_t page) = 0;
  // The number of listing pages: 0 for no posts.
  virtual asio::awaitable<platform::Result<std::int64_t>> MaxPages() = 0;
  // PostsByPage, then MaxPages unless it failed.
  virtual asio::awaitable<PageAndMaxPages> postsByPageAndMaxPages(std::int64_t page);
  // The newest count posts, newest first, in the order of the listing.
  virtual asio::awaitable<platform::Result<std::vector<Post>>> newestPosts(std::int64_t count) = 0;
};

}  // namespace posts
