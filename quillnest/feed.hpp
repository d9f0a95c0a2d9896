#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/http/request.hpp"
#include "platform/http/response_writer.hpp"
#include "posts/post.hpp"

namespace quillnest {

// The site's name: the pages' title and brand (written into the templates), the feed's title and author.
inline constexpr std::string_view SiteName = "quillnest";

// How many of the newest posts the feed carries.
inline constexpr std::int64_t FeedLength = 20;

inline constexpr std::string_view FeedContentType = "application/atom+xml; charset=utf-8";

// The moment in RFC 3339 form at UTC, "2024-03-05T07:08:09Z", with six digits of microseconds after
// the seconds when there are any ("2024-03-05T07:08:09.120000Z"); nothing for a moment outside the
// years 1 to 9999 (the infinities included), which that form cannot write.
std::optional<std::string> Rfc3339(posts::Timestamp time);

// "scheme://host" of the blog as the request reached it: the Host it carried, lower-cased, and https
// when it came with "X-Forwarded-Proto: https" (set by the proxy in front), else http. A request
// without a Host (HTTP/1.0 allows that) or with an empty one is taken to have asked for localhost.
std::string RequestOrigin(const platform::http::Request& r);

// The Atom feed of the posts, given newest first, with its URLs under origin: the site's title and
// author, the feed's own URL as its id and self link, the home page as its alternate link, the newest
// entry's date as its update (1970-01-01 when there is none). Each entry has the post's title, its
// UUID as a URN, its page as the alternate link, its date as both publication and update, and its
// whole HTML as content. A post whose date Rfc3339 cannot write is left out.
std::string AtomFeed(std::string_view origin, std::span<const posts::Post> newest);

// Answers with the feed and its strong entity tag, or with 304 and the tag alone when the request's
// If-None-Match names the tag.
void ServeFeed(platform::http::ResponseWriter& w, const platform::http::Request& r, const std::string& feed);

}  // namespace quillnest
