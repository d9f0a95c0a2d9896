/*
 * Turns post records into the values the page templates read. A listing is taken apart here: its
 * posts go one by one through ListedPostValue and its links through PostPageValue, while a single
 * post goes straight to PostRecord. Building a record empties the post's texts, so whatever is
 * derived from them has to be computed beforehand.
 */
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

// Every field of a post, moved out of it, then the fields given: the record is built whole, so that a
// listing's post with its preview takes no larger allocation afterwards.
template <class... More>
Value PostRecord(posts::Post& post, More&&... more) {
  return Value::RecordOf({
      {"Id", Value::Integer(post.Id)},
      {"UserId", Value::Integer(post.UserId)},
      {"Uuid", Value::Text(std::move(post.Uuid))},
      {"Title", Value::Text(std::move(post.Title))},
      {"Content", Value::Html(TrustedHtml{std::move(post.Content)})},
      std::forward<More>(more)...,
  });
}

}  // namespace

TrustedHtml PostPreview(const posts::Post& post) { return {platform::html::HtmlPrefix(post.Content, PreviewLen)}; }

Value ListingValue(posts::PagedPosts listing) {
  Value::List posts;
  posts.reserve(listing.Posts.size());
  // The loop variable is a non-const reference so that std::move really moves each post out of the
  // listing, which is this function's own.
  for (posts::Post& post : listing.Posts) posts.push_back(ListedPostValue(std::move(post)));
  return Value::RecordOf(
      {{"Posts", Value::ListOf(std::move(posts))}, {"Pages", PostPageValue(std::move(listing.Pages))}});
}

Value PostValue(posts::Post post) { return PostRecord(post); }

Value ListedPostValue(posts::Post post) {
  // The preview is cut before the record is built, since PostRecord moves Content away and the
  // post can't be relied on to hold it afterwards.
  TrustedHtml preview = PostPreview(post);
  return PostRecord(post, Value::Field{"Preview", Value::Html(std::move(preview))});
}

Value AboutValue(std::string_view version) { return Value::Text(std::string(version)); }

Value ErrorValue(int code) { return Value::Integer(code); }

}  // namespace quillnest
