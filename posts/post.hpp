#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/html/trusted_html.hpp"
#include "platform/pg/timestamp.hpp"

namespace posts {

inline constexpr std::int64_t PostsPerPage = 3;
inline constexpr std::size_t PreviewLen = 255;

// Any value of the created_at column, years before 1 and after 294247 and the infinities included.
using Timestamp = platform::pg::Timestamp;

// One post, as the table posts holds it.
struct Post {
  std::int64_t Id = 0;
  platform::html::TrustedHtml Content;
  Timestamp CreatedAt{};
  std::string Title;
  std::int64_t UserId = 0;
  std::string Uuid;

  // At most the first PreviewLen bytes of Content, cut where the page around it stays whole: never inside
  // a character, a tag, a comment or a character reference, with the elements the cut leaves open closed
  // after it. Content of PreviewLen bytes or fewer is returned whole.
  platform::html::TrustedHtml Preview() const;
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
