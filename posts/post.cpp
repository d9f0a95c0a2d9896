/*
 * Builds a post's preview by passing its HTML and PreviewLen to HtmlPrefix.
 */
#include "posts/post.hpp"

#include "platform/html/html_prefix.hpp"

namespace posts {

platform::html::TrustedHtml Post::Preview() const { return {platform::html::HtmlPrefix(Content.html, PreviewLen)}; }

}  // namespace posts
