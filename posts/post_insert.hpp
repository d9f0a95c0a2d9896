#pragma once

#include <cstdint>
#include <string>

#include "platform/errors/error.hpp"
#include "platform/pg/connection.hpp"

namespace posts {

// A post to add; the table gives it its id.
struct NewPost {
  std::string Content;
  std::string CreatedAt;  // the database's input text of a timestamptz
  std::string Title;
  std::int64_t UserId = 0;
  std::string Uuid;
};

// Adds the post in one transaction. The first statement that fails ends the attempt with its error,
// before COMMIT; the open transaction is discarded when the connection closes.
platform::Status InsertPost(platform::pg::Connection& connection, const NewPost& post);

}  // namespace posts
