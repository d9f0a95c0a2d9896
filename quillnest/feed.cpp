/*
 * Builds the Atom feed from posts and serves it with an entity tag. AtomFeed first writes every
 * post's date and drops the posts that have none, then writes the feed's own elements, then one
 * entry for each post left. Each open needs its close, in nested order, except the outermost,
 * which finish ends. ServeFeed works on the finished text, so the feed is built in full even when
 * the answer is 304.
 */
#include "quillnest/feed.hpp"

#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/http/entity_tag.hpp"
#include "platform/text/ascii.hpp"
#include "platform/url/escape.hpp"
#include "platform/xml/xml_writer.hpp"

namespace quillnest {

namespace {

constexpr std::string_view EmptyFeedUpdated = "1970-01-01T00:00:00Z";

// A post with its date written.
struct Entry {
  // Points into the posts given to AtomFeed, which must outlive the entry.
  const posts::Post* post;
  std::string date;
};

// Filtering comes before anything is written, so that the front entry, whose date becomes the
// feed's update, is one that really appears in it.
std::vector<Entry> WritableEntries(std::span<const posts::Post> posts) {
  std::vector<Entry> entries;
  entries.reserve(posts.size());
  for (const posts::Post& post : posts) {
    if (auto date = Rfc3339(post.CreatedAt)) entries.push_back({&post, std::move(*date)});
  }
  return entries;
}

// Only the uuid is escaped for the query; origin goes in as it is. Escaping for XML is left to the
// writer.
std::string PostUrl(std::string_view origin, std::string_view uuid) {
  std::string url(origin);
  url += "/post/read?id=";
  platform::url::AppendQueryEscaped(url, uuid);
  return url;
}

void WriteEntry(platform::xml::XmlWriter& feed, std::string_view origin, const Entry& entry) {
  const posts::Post& post = *entry.post;
  feed.open("entry");
  feed.textElement("title", post.Title);
  feed.textElement("id", "urn:uuid:" + post.Uuid);
  // The href attribute is a view of the temporary string from PostUrl, which lives until the end
  // of this statement and so outlasts the call.
  feed.emptyElement("link", {{"rel", "alternate"}, {"type", "text/html"}, {"href", PostUrl(origin, post.Uuid)}});
  feed.textElement("published", entry.date);
  feed.textElement("updated", entry.date);
  // The HTML is sent as escaped text, as type "html" requires: <p> is written as &lt;p&gt;.
  feed.textElement("content", post.Content, {{"type", "html"}});
  feed.close();
}

}  // namespace

std::optional<std::string> Rfc3339(posts::Timestamp time) {
  using namespace std::chrono;
  auto moment = time.toSysTime();
  if (!moment) return std::nullopt;
  // Rounds down, not towards zero, which matters before 1970: one second before the epoch falls on
  // 1969-12-31 with the clock at 23:59:59.
  const sys_days day = floor<days>(*moment);
  const year_month_day date(day);
  if (date.year() < year(1) || date.year() > year(9999)) return std::nullopt;
  const hh_mm_ss clock(*moment - day);
  // The longest text is 19 characters of date and time and 7 of fraction, so 40 leaves room to
  // spare.
  char text[40];
  int length = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                             static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                             static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                             static_cast<int>(clock.seconds().count()));
  // Padded to six digits, so 5 microseconds become ".000005" and not ".5".
  if (const auto micros = clock.subseconds().count(); micros != 0) {
    length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), ".%06lld",
                            static_cast<long long>(micros));
  }
  return std::string(text, static_cast<std::size_t>(length)) + "Z";
}

std::string RequestOrigin(const platform::http::Request& r) {
  auto forwarded = r.headers.get("X-Forwarded-Proto");
  const bool https = forwarded && platform::text::EqualsIgnoringCase(platform::text::TrimBlanks(*forwarded), "https");
  std::string origin = https ? "https://" : "http://";
  std::string_view host = r.headers.get("Host").value_or("");
  if (host.empty()) host = "localhost";
  // A Host of LOCALHOST thus gives the same feed id and entity tag as localhost.
  for (char c : host) origin += platform::text::ToLower(c);
  return origin;
}

std::string AtomFeed(std::string_view origin, std::span<const posts::Post> newest) {
  const std::vector<Entry> entries = WritableEntries(newest);
  const std::string self = std::string(origin) + "/feed";
  const std::string home = std::string(origin) + "/";
  platform::xml::XmlWriter feed;
  feed.open("feed", {{"xmlns", "http://www.w3.org/2005/Atom"}});
  feed.textElement("title", SiteName);
  feed.textElement("id", self);
  feed.emptyElement("link", {{"rel", "self"}, {"type", "application/atom+xml"}, {"href", self}});
  feed.emptyElement("link", {{"rel", "alternate"}, {"type", "text/html"}, {"href", home}});
  feed.textElement("updated", entries.empty() ? EmptyFeedUpdated : std::string_view(entries.front().date));
  // The entries name no author of their own, so the feed must.
  feed.open("author");
  feed.textElement("name", SiteName);
  feed.close();
  for (const Entry& entry : entries) WriteEntry(feed, origin, entry);
  return std::move(feed).finish();
}

void ServeFeed(platform::http::ResponseWriter& w, const platform::http::Request& r, const std::string& feed) {
  const std::string tag = platform::http::StrongEntityTag(feed);
  // Set before the branch, so that both answers carry the tag.
  w.header().set("ETag", tag);
  // Weak comparison lets W/"x" in the request match the strong tag "x".
  const bool unchanged =
      platform::http::FieldMatches(r.headers, "If-None-Match", tag, platform::http::TagComparison::Weak);
  if (unchanged) return w.writeStatus(304);
  w.header().set("Content-Type", FeedContentType);
  w.header().set("Content-Length", std::to_string(feed.size()));
  // A client that can no longer be written to has nothing more to learn.
  (void)w.write(feed);
}

}  // namespace quillnest
