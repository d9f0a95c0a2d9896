#pragma once

#include <string>

#include "data/post.hpp"
#include "platform/errors/error.hpp"

namespace data {

// Finds single posts.
class PostReader {
 public:
  virtual ~PostReader() = default;

  // The post whose UUID equals uuid; an error when there is none.
  virtual platform::Result<Post> PostByUUID(const std::string& uuid) = 0;
};

}  // namespace data
