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

const PageTemplates* QuillNest::pageTemplates(std::string_view path) const {
  auto found = templates_.find(path);
  return found == templates_.end() ? nullptr : &found->second;
}

const PageTemplates* QuillNest::pageOrError(ResponseWriter& w, std::string_view path) {
  const PageTemplates* page = pageTemplates(path);
  if (page == nullptr) {
    sugar_.error("Failed to locate templates for requested path", "path", path);
    errorHandler(w, 500);
  }
  return page;
}

template <class... Fields>
void QuillNest::servePage(ResponseWriter& w, const PageTemplates& page, const platform::html::Value& value,
                          std::string_view path, const Fields&... fields) {
  RenderOutcome rendered = RenderPage(w, page, value);
  if (rendered.parseFailed() || rendered.ok()) return;
  sugar_.error("Failed to render templates for requested path", "path", path, fields..., "error", rendered.error());
  errorHandler(w, 500);
}

void QuillNest::IndexHandle(ResponseWriter& w, const Request& r) { platform::http::Redirect(w, r, "/page?id=1", 302); }

boost::asio::awaitable<void> QuillNest::PageByParmHandle(ResponseWriter& w, const Request& r) {
  const std::string id = r.queryValue("id");
  auto page = ParsePageNumber(id);
  if (!page) {
    sugar_.error("Failed to convert specified id to page", "path", "/page", "id", id, "error", page.error());
    co_return errorHandler(w, 404);
  }
  // The count, the page and the count again go to the database together.
  posts::PageAndMaxPages found = co_await pageReader_.postsByPageAndMaxPages(*page);
  auto& posts = found.posts;
  auto& lastPage = found.maxPages;
  if (!posts) {
    sugar_.error("Failed to locate requested page by id", "path", "/page", "id", id, "error", posts.error());
    co_return errorHandler(w, 404);
  }
  const PageTemplates* file = pageOrError(w, "/page");
  if (file == nullptr) co_return;
  if (!lastPage) {
    sugar_.error("Failed to compute last possible page", "path", "/page", "error", lastPage.error());
    co_return errorHandler(w, 500);
  }
  posts::PagedPosts listing{std::move(*posts), BuildPostPage(*page, *lastPage)};
  servePage(w, *file, ListingValue(std::move(listing)), "/page", "id", id);
}

boost::asio::awaitable<void> QuillNest::ReadByUUIDHandle(ResponseWriter& w, const Request& r) {
  const PageTemplates* file = pageOrError(w, "/post/read");
  if (file == nullptr) co_return;
  // The id goes to the reader to keep; the rare failure reads it again for its log line.
  auto post = co_await postReader_.PostByUUID(r.queryValue("id"));
  if (!post) {
    sugar_.error("Failed to find post by UUID", "path", "/post/read", "uuid", r.queryValue("id"), "error",
                 post.error());
    co_return errorHandler(w, 404);
  }
  servePage(w, *file, PostValue(std::move(*post)), "/post/read");
}

void QuillNest::AboutHandle(ResponseWriter& w, const Request&) {
  const PageTemplates* file = pageOrError(w, "/about");
  if (file != nullptr) servePage(w, *file, AboutValue(Version), "/about");
}

boost::asio::awaitable<void> QuillNest::FeedHandle(ResponseWriter& w, const Request& r) {
  auto newest = co_await pageReader_.newestPosts(FeedLength);
  if (!newest) {
    sugar_.error("Failed to read newest posts for feed", "path", "/feed", "error", newest.error());
    co_return errorHandler(w, 500);
  }
  ServeFeed(w, r, AtomFeed(RequestOrigin(r), *newest));
}

}  // namespace quillnest
