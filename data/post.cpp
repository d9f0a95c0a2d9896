/*
 * Builds the preview anew on each call from Content.html and PreviewLen; nothing is stored in the
 * post.
 */
#include "data/post.hpp"

#include "platform/html/html_prefix.hpp"

namespace data {

platform::html::TrustedHtml Post::Preview() const { return {platform::html::HtmlPrefix(Content.html, PreviewLen)}; }

}  // namespace data
