#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <vector>

#include "data/post.hpp"
#include "platform/errors/error.hpp"

namespace data {

namespace asio = boost::asio;

// A listing page's posts and the number of listing pages.
struct PageAndMaxPages {
  std::vector<Post> posts;
  std::int64_t maxPages = 0;
};

// Cuts the posts, newest first, into listing pages of PostsPerPage posts.
class PageReader {
 public:
  virtual ~PageReader() = default;

  // The posts of a page counted from 1, newest first.
  virtual asio::awaitable<platform::Result<std::vector<Post>>> PostsByPage(std::int64_t page) = 0;
  // The number of listing pages: 0 for no posts.
  virtual asio::awaitable<platform::Result<std::int64_t>> MaxPages() = 0;
  // PostsByPage, then MaxPages unless it failed: the first error is the outcome.
  virtual asio::awaitable<platform::Result<PageAndMaxPages>> PostsByPageAndMaxPages(std::int64_t page);
};

}  // namespace data
