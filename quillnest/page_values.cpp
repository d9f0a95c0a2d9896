#include "quillnest/page_values.hpp"

#include <string>

#include "platform/html/html_prefix.hpp"

namespace quillnest {

using platform::html::TrustedHtml;
using platform::html::Value;

namespace {

Value PostPageValue(const posts::PostPage& pages) {
  return Value::RecordOf({
      {"Prev", Value::Text(pages.Prev)},
      {"Next", Value::Text(pages.Next)},
      {"Last", Value::Text(pages.Last)},
      {"HasPrev", Value::Flag(pages.HasPrev)},
      {"HasNext", Value::Flag(pages.HasNext)},
  });
}

}  // namespace

TrustedHtml PostPreview(const posts::Post& post) { return {platform::html::HtmlPrefix(post.Content, PreviewLen)}; }

Value ListingValue(const posts::PagedPosts& listing) {
  Value::List posts;
  posts.reserve(listing.Posts.size());
  for (const posts::Post& post : listing.Posts) posts.push_back(PostValue(post));
  return Value::RecordOf({{"Posts", Value::ListOf(std::move(posts))}, {"Pages", PostPageValue(listing.Pages)}});
}

Value PostValue(const posts::Post& post) {
  return Value::RecordOf({
      {"Id", Value::Integer(post.Id)},
      {"UserId", Value::Integer(post.UserId)},
      {"Uuid", Value::Text(post.Uuid)},
      {"Title", Value::Text(post.Title)},
      {"Content", Value::Html(TrustedHtml{post.Content})},
      {"Preview", Value::Html(PostPreview(post))},
  });
}

Value AboutValue(std::string_view version) { return Value::Text(std::string(version)); }

Value ErrorValue(int code) { return Value::Integer(code); }

}  // namespace quillnest
