/*
 * Keeps the registered routes in one list and picks a handler per request by scanning it. dispatch
 * settles the path, looks up the route and either writes the answer itself, returning null, or
 * returns the handler that serveHttp then awaits. That pointer leads into the route list, so a
 * registration during serving could leave it dangling.
 */
#include "platform/mux/router.hpp"

#include <algorithm>
#include <utility>

#include "platform/http/not_found.hpp"
#include "platform/http/plain_error.hpp"
#include "platform/http/redirect.hpp"
#include "platform/url/clean_path.hpp"
#include "platform/url/escape.hpp"

namespace platform::mux {

namespace {

// Lower is tried first; Unrelated never matches.
constexpr int Unrelated = 3;

// The group weighs more than the rank: for HEAD, a HEAD pattern is 0, a GET pattern 1 and one
// without a method 2.
int GroupOf(const Pattern& pattern, std::string_view method) {
  if (pattern.method().empty()) return 2;
  if (pattern.method() == method) return 0;
  if (method == "HEAD" && pattern.method() == "GET") return 1;
  return Unrelated;
}

// Decoded segments; a usual path, with the empty one the router may add, fits in place.
using DecodedSegments = boost::container::small_vector<std::string, 8>;

DecodedSegments ToStrings(const url::Segments& views) { return DecodedSegments(views.begin(), views.end()); }

// The decoded segments of the path; from the raw path where it spells the same path, so that an
// escaped "/" ("%2F") stays inside its segment.
DecodedSegments SegmentsOf(const http::Request& r, std::string_view path) {
  // The raw path spells the path as it was received, so it is of no use once cleaning has changed
  // the path.
  if (path != r.path || r.rawPath.empty()) return ToStrings(url::SplitSegments(path));
  DecodedSegments segments;
  const url::Segments rawSegments = url::SplitSegments(r.rawPath);
  for (std::string_view raw : rawSegments) {
    std::string decoded;
    // One malformed escape discards the segments decoded so far and falls back to the decoded
    // path.
    if (!url::PercentDecode(raw, decoded, false)) return ToStrings(url::SplitSegments(path));
    segments.push_back(std::move(decoded));
  }
  return segments;
}

std::string WithQuery(std::string location, const http::Request& r) {
  if (!r.rawQuery.empty()) location += "?" + r.rawQuery;
  return location;
}

// The request's own spelling of the path where it is unchanged, so that its escapes survive.
std::string LocationOf(const http::Request& r, std::string_view path) {
  if (path == r.path && !r.rawPath.empty()) return r.rawPath;
  return url::EscapePath(path);
}

void AnswerAsterisk(http::ResponseWriter& w, const http::Request& r) {
  if (r.method == "OPTIONS") {
    w.header().set("Content-Length", "0");
    w.writeStatus(200);
    return;
  }
  w.header().set("Connection", "close");
  w.writeStatus(400);
}

}  // namespace

Status Router::handle(std::string_view text, http::Handler handler) {
  auto pattern = Pattern::Parse(text);
  if (!pattern) return Fail(pattern.error());
  if (!handler) return Fail("pattern \"" + std::string(text) + "\": no handler");
  for (const Route& route : routes_) {
    if (route.pattern.sameAs(*pattern)) {
      return Fail("pattern \"" + std::string(text) + "\" conflicts with the earlier pattern \"" + route.pattern.text() +
                  "\"");
    }
  }
  routes_.push_back(Route{std::move(*pattern), std::move(handler)});
  return {};
}

// Null when nothing matches. For HEAD "/a/b", "GET /a/" (group 1) wins over a methodless "/a/b"
// (group 2), though the latter has the higher rank. The order of registration does not matter: two
// patterns of one group that match the same path with equal rank would be the same pattern, which
// handle refuses.
const Router::Route* Router::find(std::string_view method, std::span<const std::string> segments) const {
  const Route* best = nullptr;
  int bestGroup = Unrelated;
  for (const Route& route : routes_) {
    int group = GroupOf(route.pattern, method);
    if (group == Unrelated || group > bestGroup || !route.pattern.matches(segments)) continue;
    // The first match has a group below Unrelated, so best is not read while it is still null.
    if (group < bestGroup || route.pattern.rank() > best->pattern.rank()) {
      best = &route;
      bestGroup = group;
    }
  }
  return best;
}

boost::asio::awaitable<void> Router::serveHttp(http::ResponseWriter& w, const http::Request& r) const {
  if (const http::Handler* handler = dispatch(w, r)) co_await (*handler)(w, r);
}

const http::Handler* Router::dispatch(http::ResponseWriter& w, const http::Request& r) const {
  if (r.target == "*") return AnswerAsterisk(w, r), nullptr;
  const bool connect = r.method == "CONNECT";
  const std::string_view requested = r.path.empty() ? "/" : std::string_view(r.path);
  std::string cleaned;
  const std::string_view path = connect ? requested : url::CleanPathView(requested, cleaned);
  DecodedSegments segments = SegmentsOf(r, path);
  const Route* route = find(r.method, segments);

  // With "/" and "/docs/" registered, "/docs" first finds "/", which is no exact match; with the
  // empty segment added it finds "/docs/" and is redirected. A path such as "/x", still matched
  // only by "/", stays as it is. Coming before the redirect to the clean path, this fixes "//docs"
  // in one step.
  if ((route == nullptr || !route->pattern.matchesExactly(segments)) && !path.ends_with('/')) {
    segments.emplace_back();
    const Route* below = find(r.method, segments);
    if (below != nullptr && below->pattern.isSubtree() && below->pattern.matchesExactly(segments)) {
      return http::Redirect(w, r, WithQuery(LocationOf(r, path) + "/", r), 301), nullptr;
    }
    // answerUnmatched needs the segments of the path as requested.
    segments.pop_back();
  }
  // Comes before the unmatched answer, so an unclean path is redirected even when no route fits
  // the clean one.
  if (!connect && path != r.path) return http::Redirect(w, r, WithQuery(LocationOf(r, path), r), 301), nullptr;
  if (route == nullptr) return answerUnmatched(w, r, segments), nullptr;
  return &route->handler;
}

// Called only when find gave nothing, so no pattern without a method matches here and each
// collected method is non-empty. GET brings HEAD along, as find lets GET patterns serve it: "POST"
// and "GET" give "GET, HEAD, POST".
void Router::answerUnmatched(http::ResponseWriter& w, const http::Request& r,
                             std::span<const std::string> segments) const {
  std::vector<std::string> allowed;
  for (const Route& route : routes_) {
    if (route.pattern.matches(segments)) allowed.push_back(route.pattern.method());
  }
  if (allowed.empty()) return http::NotFound(w, r);
  if (std::ranges::find(allowed, "GET") != allowed.end()) allowed.emplace_back("HEAD");
  std::ranges::sort(allowed);
  // std::unique drops only neighbouring duplicates, hence the sort before it; "POST /a" and "POST
  // /" can both match.
  allowed.erase(std::unique(allowed.begin(), allowed.end()), allowed.end());
  std::string allow;
  for (const std::string& method : allowed) allow += (allow.empty() ? "" : ", ") + method;
  w.header().set("Allow", allow);
  http::PlainTextError(w, "Method Not Allowed", 405);
}

}  // namespace platform::mux
