#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pg/timestamp.hpp"

namespace posts {

inline constexpr std::int64_t PostsPerPage = 3;

// Any value of the created_at column, years before 1 and after 294247 and the infinities included.
using Timestamp = platform::pg::Timestamp;

// One post, as the table posts holds it.
struct Post {
  std::int64_t Id = 0;
  std::string Content;  // HTML, as its author wrote it
  Timestamp CreatedAt{};
  std::string Title;
  std::int64_t UserId = 0;
  std::string Uuid;
};

// The pagination links of one listing page; page numbers as decimal texts.
struct PostPage {
  std::string Prev;
  std::string Next;
  std::string Last;
  bool HasPrev = false;
  bool HasNext = false;
};

// What a listing page hands to its template.
struct PagedPosts {
  std::vector<Post> Posts;
  PostPage Pages;
};

}  // namespace posts
