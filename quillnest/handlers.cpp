#include "quillnest/page_values.hpp"
#include "quillnest/pagination.hpp"
#include "quillnest/quillnest.hpp"
#include "quillnest/render.hpp"
#include "quillnest/version.hpp"
#include "platform/mux/redirect.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <thread>

namespace quillnest {

namespace {

// TEMPORARY, until the handlers are coroutines themselves: the readers' coroutines run on one loop
// thread of their own, and the handler's thread waits for the outcome.
class ReaderLoop {
 public:
  ReaderLoop() : thread_([this] { context_.run(); }) {}
  ~ReaderLoop() {
    work_.reset();
    context_.stop();
    thread_.join();
  }

  template <class T>
  T complete(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(context_, std::move(task), boost::asio::use_future).get();
  }

 private:
  boost::asio::io_context context_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{context_.get_executor()};
  std::thread thread_;
};

template <class T>
T RunToCompletion(boost::asio::awaitable<T> task) {
  static ReaderLoop loop;
  return loop.complete(std::move(task));
}

}  // namespace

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
  auto posts = RunToCompletion(PageReader.PostsByPage(*page));
  if (!posts) {
    sugar.Error("Failed to locate requested page by id", "path", "/page", "id", id, "error", posts.error());
    co_return errorHandler(w, r, 404);
  }
  const PageTemplates* file = pageTemplates("/page");
  if (file == nullptr) {
    sugar.Error("Failed to locate templates for requested path", "path", "/page");
    co_return errorHandler(w, r, 500);
  }
  auto lastPage = RunToCompletion(PageReader.MaxPages());
  if (!lastPage) {
    sugar.Error("Failed to compute last possible page", "path", "/page", "error", lastPage.error());
    co_return errorHandler(w, r, 500);
  }
  data::PagedPosts listing{std::move(*posts), buildPostPage(*page, *lastPage)};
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
  auto post = RunToCompletion(PostReader.PostByUUID(id));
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
