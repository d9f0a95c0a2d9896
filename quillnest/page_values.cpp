#include "quillnest/page_values.hpp"

#include <string>
#include <utility>

#include "platform/html/html_prefix.hpp"

namespace quillnest {

using platform::html::TrustedHtml;
using platform::html::Value;

namespace {

Value PostPageValue(posts::PostPage pages) {
  return Value::RecordOf({
      {"Prev", Value::Text(std::move(pages.Prev))},
      {"Next", Value::Text(std::move(pages.Next))},
      {"Last", Value::Text(std::move(pages.Last))},
      {"HasPrev", Value::Flag(pages.HasPrev)},
      {"HasNext", Value::Flag(pages.HasNext)},
  });
}

}  // namespace

TrustedHtml PostPreview(const posts::Post& post) { return {platform::html::HtmlPrefix(post.Content, PreviewLen)}; }

Value ListingValue(posts::PagedPosts listing) {
  Value::List posts;
  posts.reserve(listing.Posts.size());
  for (posts::Post& post : listing.Posts) posts.push_back(ListedPostValue(std::move(post)));
  return Value::RecordOf(
      {{"Posts", Value::ListOf(std::move(posts))}, {"Pages", PostPageValue(std::move(listing.Pages))}});
}

Value PostValue(posts::Post post) {
  return Value::RecordOf({
      {"Id", Value::Integer(post.Id)},
      {"UserId", Value::Integer(post.UserId)},
      {"Uuid", Value::Text(std::move(post.Uuid))},
      {"Title", Value::Text(std::move(post.Title))},
      {"Content", Value::Html(TrustedHtml{std::move(post.Content)})},
  });
}

// Built whole rather than as PostValue with one field more, which would move the record to a larger
// allocation for each post of every listing.
Value ListedPostValue(posts::Post post) {
  TrustedHtml preview = PostPreview(post);
  return Value::RecordOf({
      {"Id", Value::Integer(post.Id)},
      {"UserId", Value::Integer(post.UserId)},
      {"Uuid", Value::Text(std::move(post.Uuid))},
      {"Title", Value::Text(std::move(post.Title))},
      {"Content", Value::Html(TrustedHtml{std::move(post.Content)})},
      {"Preview", Value::Html(std::move(preview))},
  });
}

Value AboutValue(std::string_view version) { return Value::Text(std::string(version)); }

Value ErrorValue(int code) { return Value::Integer(code); }

}  // namespace quillnest
