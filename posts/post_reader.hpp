#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "platform/errors/error.hpp"
#include "posts/post.hpp"

namespace posts {

namespace asio = boost::asio;

// Finds single posts.
class PostReader {
 public:
  virtual ~PostReader() = default;

  // The post whose UUID equals uuid; an error when there is none.
  virtual asio::awaitable<platform::Result<Post>> PostByUUID(std::string uuid) = 0;
};

}  // namespace posts
