#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "data/post.hpp"
#include "platform/errors/error.hpp"

namespace data {

namespace asio = boost::asio;

// Finds single posts.
class PostReader {
 public:
  virtual ~PostReader() = default;

  // The post whose UUID equals uuid; an error when there is none.
  virtual asio::awaitable<platform::Result<Post>> PostByUUID(std::string uuid) = 0;
};

}  // namespace data
