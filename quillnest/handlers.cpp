#include "quillnest/page_values.hpp"
#include "quillnest/pagination.hpp"
#include "quillnest/quillnest.hpp"
#include "quillnest/render.hpp"
#include "quillnest/version.hpp"
#include "platform/mux/redirect.hpp"

namespace quillnest {

using platform::http::Request;
using platform::http::ResponseWriter;

const PageTemplates* QuillNest::pageTemplates(std::string_view path) const {
  auto found = templates_.find(path);
  return found == templates_.end() ? nullptr : &found->second;
}

void QuillNest::IndexHandle(ResponseWriter& w, const Request& r) {
  platform::mux::Redirect(w, r, "/page?id=1", 302);
}

boost::asio::awaitable<void> QuillNest::PageByParmHandle(ResponseWriter& w, const Request& r) {
  const std::string id = r.query_value("id");
  auto page = parsePageNumber(id);
  if (!page) {
    sugar.Error("Failed to convert specified id to page", "path", "/page", "id", id, "error", page.error());
    co_return errorHandler(w, r, 404);
  }
  // The count, the page and the count again go to the database together.
  posts::PageAndMaxPages found = co_await PageReader.PostsByPageAndMaxPages(*page);
  auto& posts = found.posts;
  auto& lastPage = found.maxPages;
  if (!posts) {
    sugar.Error("Failed to locate requested page by id", "path", "/page", "id", id, "error", posts.error());
    co_return errorHandler(w, r, 404);
  }
  const PageTemplates* file = pageTemplates("/page");
  if (file == nullptr) {
    sugar.Error("Failed to locate templates for requested path", "path", "/page");
    co_return errorHandler(w, r, 500);
  }
  if (!lastPage) {
    sugar.Error("Failed to compute last possible page", "path", "/page", "error", lastPage.error());
    co_return errorHandler(w, r, 500);
  }
  posts::PagedPosts listing{std::move(*posts), buildPostPage(*page, *lastPage)};
  RenderOutcome rendered = renderPage(w, *file, ListingValue(listing));
  if (rendered.parseFailed() || rendered.ok()) co_return;
  sugar.Error("Failed to render templates for requested path", "path", "/page", "id", id, "error",
              rendered.error());
  errorHandler(w, r, 500);
}

boost::asio::awaitable<void> QuillNest::ReadByUUIDHandle(ResponseWriter& w, const Request& r) {
  const PageTemplates* file = pageTemplates("/post/read");
  if (file == nullptr) {
    sugar.Error("Failed to locate templates for requested path", "path", "/post/read");
    co_return errorHandler(w, r, 500);
  }
  const std::string id = r.query_value("id");
  auto post = co_await PostReader.PostByUUID(id);
  if (!post) {
    sugar.Error("Failed to find post by UUID", "path", "/post/read", "uuid", id, "error", post.error());
    co_return errorHandler(w, r, 404);
  }
  RenderOutcome rendered = renderPage(w, *file, PostValue(*post));
  if (rendered.parseFailed() || rendered.ok()) co_return;
  sugar.Error("Failed to render templates for requested path", "path", "/post/read", "error", rendered.error());
  errorHandler(w, r, 500);
}

void QuillNest::AboutHandle(ResponseWriter& w, const Request& r) {
  const PageTemplates* file = pageTemplates("/about");
  if (file == nullptr) {
    sugar.Error("Failed to locate templates for requested path", "path", "/about");
    return errorHandler(w, r, 500);
  }
  RenderOutcome rendered = renderPage(w, *file, AboutValue(Version));
  if (rendered.parseFailed() || rendered.ok()) return;
  sugar.Error("Failed to render templates for requested path", "path", "/about", "error", rendered.error());
  errorHandler(w, r, 500);
}

}  // namespace quillnest
