#pragma once

#include <cstddef>
#include <string_view>

#include "platform/html/trusted_html.hpp"
#include "platform/html/value.hpp"
#include "posts/post.hpp"

namespace quillnest {

// What each page template reads, built from the blog's records. A post's content is HTML written by the
// blog's author and added with inkdrop: the pages show it as it is, unescaped.

inline constexpr std::size_t PreviewLen = 255;

// At most the first PreviewLen bytes of the post's content, cut where the page around it stays whole:
// never inside a character, a tag, a comment or a character reference, with the elements the cut leaves
// open closed after it. Content of PreviewLen bytes or fewer is returned whole.
platform::html::TrustedHtml PostPreview(const posts::Post& post);

// A listing: Posts (each as ListedPostValue) and Pages (Prev, Next, Last as text; HasPrev, HasNext as
// flags). Its texts are moved into the value: a caller done with the listing hands it over with std::move.
platform::html::Value ListingValue(posts::PagedPosts listing);

// One post as its own page shows it: Id, UserId, Uuid, Title, and Content as trusted HTML. Its texts are
// moved into the value, as ListingValue's are.
platform::html::Value PostValue(posts::Post post);

// One post of a listing: PostValue's fields and its Preview as trusted HTML. Only a listing shows the
// preview, and cutting it walks the start of the content, so the post page goes without.
platform::html::Value ListedPostValue(posts::Post post);

// The About page: the version text itself.
platform::html::Value AboutValue(std::string_view version);

// The error page: the status code itself.
platform::html::Value ErrorValue(int code);

}  // namespace quillnest
