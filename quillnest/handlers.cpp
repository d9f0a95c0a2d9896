/*
 * Answers the blog's page and feed requests. A page handler brings together its data, the
 * templates stored under its path and servePage, which renders the one with the other; the index
 * only redirects and the feed needs no templates. On a failure a handler sends it to one of the
 * fail functions and returns. The coroutines hold w, r and path as references or views across
 * co_await, so the caller must keep these alive until the handler ends.
 */
#include "platform/http/redirect.hpp"
#include "quillnest/feed.hpp"
#include "quillnest/page_values.hpp"
#include "quillnest/pagination.hpp"
#include "quillnest/quillnest.hpp"
#include "quillnest/render.hpp"
#include "quillnest/version.hpp"

namespace quillnest {

using platform::http::Request;
using platform::http::ResponseWriter;

// The pointer leads into templates_ and is good as long as that map is left unchanged; null means
// nothing is stored under the path.
const PageTemplates* QuillNest::pageTemplates(std::string_view path) const {
  auto found = templates_.find(path);
  return found == templates_.end() ? nullptr : &found->second;
}

void QuillNest::failWithoutTemplates(ResponseWriter& w, std::string_view path) {
  fail(w, 500, "Failed to locate templates for requested path", "path", path);
}

// A parse failure ends the call without failRendering, as errorHandler also returns on one. Other
// failures are passed on with the caller's extra fields, given as name and value in turn.
template <class... Fields>
void QuillNest::servePage(ResponseWriter& w, const PageTemplates& page, const platform::html::Value& value,
                          std::string_view path, const Fields&... fields) {
  RenderOutcome rendered = RenderPage(w, page, value);
  if (rendered.parseFailed() || rendered.ok()) return;
  failRendering(w, path, rendered.error(), fields...);
}

// 302 is a temporary redirect, so clients go on asking for this path first.
void QuillNest::IndexHandle(ResponseWriter& w, const Request& r) { platform::http::Redirect(w, r, "/page?id=1", 302); }

boost::asio::awaitable<void> QuillNest::PageByParmHandle(ResponseWriter& w, const Request& r, std::string_view path) {
  const std::string id = r.queryValue("id");
  // An id that is no page number ends here, before the database is asked.
  auto page = ParsePageNumber(id);
  if (!page) {
    co_return fail(w, 404, "Failed to convert specified id to page", "path", path, "id", id, "error", page.error());
  }
  // The count, the page and the count again go to the database together.
  posts::PageAndMaxPages found = co_await pageReader_.postsByPageAndMaxPages(*page);
  auto& posts = found.posts;
  auto& lastPage = found.maxPages;
  // Checked before lastPage, because a failed page puts its error in both halves. The 404 covers a
  // page past the end as well as a failed query.
  if (!posts) {
    co_return fail(w, 404, "Failed to locate requested page by id", "path", path, "id", id, "error", posts.error());
  }
  const PageTemplates* file = pageTemplates(path);
  if (file == nullptr) co_return failWithoutTemplates(w, path);
  // The posts were read by now, so an error here belongs to the count alone and is answered with
  // 500.
  if (!lastPage) {
    co_return fail(w, 500, "Failed to compute last possible page", "path", path, "error", lastPage.error());
  }
  // Moves the posts out of found; the reference posts must not be read after this.
  posts::PagedPosts listing{std::move(*posts), BuildPostPage(*page, *lastPage)};
  servePage(w, *file, ListingValue(std::move(listing)), path, "id", id);
}

boost::asio::awaitable<void> QuillNest::ReadByUUIDHandle(ResponseWriter& w, const Request& r, std::string_view path) {
  // Looked up before the query, so a path without templates costs no call to the database.
  const PageTemplates* file = pageTemplates(path);
  if (file == nullptr) co_return failWithoutTemplates(w, path);
  // The id goes to the reader to keep; the rare failure reads it again for its log line.
  auto post = co_await postReader_.PostByUUID(r.queryValue("id"));
  if (!post) {
    co_return fail(w, 404, "Failed to find post by UUID", "path", path, "uuid", r.queryValue("id"), "error",
                   post.error());
  }
  servePage(w, *file, PostValue(std::move(*post)), path);
}

void QuillNest::AboutHandle(ResponseWriter& w, const Request&, std::string_view path) {
  // When aboutPage_ is set, it is written as it stands and the templates are not consulted;
  // otherwise the page is rendered for each request.
  if (aboutPage_) {
    if (auto written = w.writeStatic(*aboutPage_); !written) failRendering(w, path, written.error());
    return;
  }
  const PageTemplates* file = pageTemplates(path);
  if (file == nullptr) return failWithoutTemplates(w, path);
  servePage(w, *file, AboutValue(Version), path);
}

boost::asio::awaitable<void> QuillNest::FeedHandle(ResponseWriter& w, const Request& r, std::string_view path) {
  // Asked for on each request, so a new post shows in the next feed and changes its entity tag.
  auto newest = co_await pageReader_.newestPosts(FeedLength);
  if (!newest) co_return fail(w, 500, "Failed to read newest posts for feed", "path", path, "error", newest.error());
  ServeFeed(w, r, AtomFeed(RequestOrigin(r), *newest));
}

}  // namespace quillnest
