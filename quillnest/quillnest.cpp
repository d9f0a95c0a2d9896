/*
 * Builds the blog server and its routing table. NewQuillNest makes the logger, then the object,
 * whose constructor parses every page's templates and renders the About page, and last has the
 * routes registered; after that serveHttp passes each request to the router. The route handlers
 * hold the server's address, so the object must stay where it is for as long as its routes are
 * used.
 */
#include "quillnest/quillnest.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/files/directory_file_system.hpp"
#include "platform/files/embedded_file_system.hpp"
#include "platform/files/file_server.hpp"
#include "platform/mux/strip_prefix.hpp"
#include "quillnest/page_values.hpp"
#include "quillnest/render.hpp"
#include "quillnest/version.hpp"
#include "web/web.hpp"

namespace quillnest {

namespace {

constexpr std::string_view AboutPath = "/about";

// Only the exact text "debug" lowers the threshold; "Debug", "warn" and an empty text all give
// Info.
platform::log::Level ThresholdFor(const std::string& logLevel) {
  return logLevel == "debug" ? platform::log::Level::Debug : platform::log::Level::Info;
}

// The file tree compiled into the program.
platform::http::Handler AssetFiles() {
  return platform::files::FileServer(std::make_shared<platform::files::EmbeddedFileSystem>(web::AssetFiles()));
}

// The directory named by the Files setting, looked up anew on every request.
platform::http::Handler StaticFiles(const std::string& directory) {
  return platform::files::FileServer(std::make_shared<platform::files::DirectoryFileSystem>(directory));
}

}  // namespace

// The configuration, the readers and the page map are kept as references and must outlive the
// server. The environment itself is read only during construction, so a temporary one will do.
QuillNest::QuillNest(const config::Configuration& config, posts::PostReader& postReader, posts::PageReader& pageReader,
                     const platform::log::Logger& logger, const Environment& environment)
    : config_(config),
      postReader_(postReader),
      pageReader_(pageReader),
      sugar_(logger.sugar()),
      pages_(*environment.pages) {
  // A page whose templates fail to parse does not stop the construction: its entry holds the
  // error, which comes to light when the page is rendered.
  for (const auto& [path, file] : pages_) templates_.emplace(path, ParsePageTemplates(file));
  // aboutPage_ stays empty when the map has no About page or RenderText yields nothing.
  if (const PageTemplates* about = pageTemplates(AboutPath)) aboutPage_ = RenderText(*about, AboutValue(Version));
}

platform::Status QuillNest::registerRoutes() {
  using platform::http::Request;
  using platform::http::ResponseWriter;
  // The inner lambda copies this and the member pointer, so the route stays valid after
  // registerRoutes has returned.
  auto atOnce = [this](void (QuillNest::*handle)(ResponseWriter&, const Request&)) {
    return platform::http::Inline([this, handle](ResponseWriter& w, const Request& r) { (this->*handle)(w, r); });
  };
  const platform::http::Handler methodNotAllowed = atOnce(&QuillNest::MethodNotAllowedHandle);

  // What lies below a page's path: the 405 page, or nothing of its own (those paths are "/"'s, 404).
  enum class Below { MethodNotAllowed, Nothing };
  // The blog's pages: GET (and so HEAD) of the path goes to the handler, which renders the page map's
  // template for the path; every other method gets the 405 page.
  struct Page {
    // pageRoute keeps this view in the route, beyond the life of the local array, so it must point
    // at text that lasts, as the string literals below do.
    std::string_view path;
    std::variant<PageHandle, WaitingPageHandle> handle;
    Below below;
  };
  const Page pages[] = {
      {"/post/read", &QuillNest::ReadByUUIDHandle, Below::MethodNotAllowed},
      {"/page", &QuillNest::PageByParmHandle, Below::MethodNotAllowed},
      {AboutPath, &QuillNest::AboutHandle, Below::MethodNotAllowed},
      {"/feed", &QuillNest::FeedHandle, Below::Nothing},
  };

  std::vector<std::pair<std::string, platform::http::Handler>> table;
  // The home path is sent on to the first listing page; it takes no other method.
  table.emplace_back("GET /{$}", atOnce(&QuillNest::IndexHandle));
  // HEAD is listed by name, so that on the home path it gets the 405 page instead of being
  // answered along with GET.
  for (std::string_view method : {"DELETE", "POST", "PUT", "TRACE", "OPTIONS", "HEAD", "PATCH", "CONNECT"}) {
    table.emplace_back(std::string(method) + " /{$}", methodNotAllowed);
  }
  for (const Page& page : pages) {
    const std::string path(page.path);
    // The handler's type picks the pageRoute overload: AboutHandle is wrapped by Inline, while the
    // other three return an awaitable.
    table.emplace_back("GET " + path,
                       std::visit([&](auto handle) { return pageRoute(handle, page.path); }, page.handle));
    // "/page" thus gets "GET /page", "/page/" and "/page"; "/feed" gets no "/feed/", which leaves
    // "/feed/x" to the "/" entry.
    if (page.below == Below::MethodNotAllowed) table.emplace_back(path + "/", methodNotAllowed);
    table.emplace_back(path, methodNotAllowed);
  }
  table.emplace_back("/", atOnce(&QuillNest::NotFoundHandle));
  table.emplace_back("/assets/", platform::mux::StripPrefix("/assets/", AssetFiles()));
  table.emplace_back("/static/", platform::mux::StripPrefix("/static/", StaticFiles(config_.Files)));

  // The table holds no repeated or conflicting pattern, so this does not fail.
  for (auto& [pattern, handler] : table) {
    auto registered = router_.handle(pattern, std::move(handler));
    if (!registered) return platform::Fail("cannot register " + pattern + ": " + registered.error().message());
  }
  return {};
}

platform::http::Handler QuillNest::pageRoute(PageHandle handle, std::string_view path) {
  return platform::http::Inline(
      [this, handle, path](platform::http::ResponseWriter& w, const platform::http::Request& r) {
        (this->*handle)(w, r, path);
      });
}

platform::http::Handler QuillNest::pageRoute(WaitingPageHandle handle, std::string_view path) {
  // This lambda is no coroutine itself: it calls the handler and hands its awaitable on. The path
  // is passed by value, but w and r are references that must live until the awaitable has
  // finished.
  return [this, handle, path](platform::http::ResponseWriter& w, const platform::http::Request& r) {
    return (this->*handle)(w, r, path);
  };
}

boost::asio::awaitable<void> QuillNest::serveHttp(platform::http::ResponseWriter& w,
                                                  const platform::http::Request& r) const {
  return router_.serveHttp(w, r);
}

platform::Result<std::unique_ptr<QuillNest>> NewQuillNest(const config::Configuration& config,
                                                          posts::PostReader& postReader, posts::PageReader& pageReader,
                                                          const Environment& environment) {
  auto logger = platform::log::Logger::New(ThresholdFor(config.LogLevel), environment.logOutput);
  if (!logger) return platform::Fail("cannot build the logger: " + logger.error().message());
  // The object is put on the heap before its routes are registered, because they capture its
  // address; returning the pointer leaves that address unchanged.
  auto blog = std::make_unique<QuillNest>(config, postReader, pageReader, *logger, environment);
  auto registered = blog->registerRoutes();
  if (!registered) return platform::Fail(registered.error());
  return blog;
}

}  // namespace quillnest
