#pragma once

#include <string_view>

#include "platform/html/value.hpp"
#include "posts/post.hpp"

namespace quillnest {

// What each page template reads, built from the blog's records.

// A listing: Posts (each as PostValue) and Pages (Prev, Next, Last as text; HasPrev, HasNext as flags).
platform::html::Value ListingValue(const posts::PagedPosts& listing);

// One post: Id, UserId, Uuid, Title, and Content and Preview as trusted HTML.
platform::html::Value PostValue(const posts::Post& post);

// The About page: the version text itself.
platform::html::Value AboutValue(std::string_view version);

// The error page: the status code itself.
platform::html::Value ErrorValue(int code);

}  // namespace quillnest
