#pragma once

#include <cstdint>
#include <vector>

#include "data/post.hpp"
#include "platform/errors/error.hpp"

namespace data {

// Cuts the posts, newest first, into listing pages of PostsPerPage posts.
class PageReader {
 public:
  virtual ~PageReader() = default;

  // The posts of a page counted from 1, newest first.
  virtual platform::Result<std::vector<Post>> PostsByPage(std::int64_t page) = 0;
  // The number of listing pages: 0 for no posts.
  virtual platform::Result<std::int64_t> MaxPages() = 0;
};

}  // namespace data
