#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "platform/http/handler.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response_writer.hpp"
#include "platform/log/logger.hpp"
#include "platform/log/message.hpp"
#include "platform/log/sugared_logger.hpp"
#include "platform/mux/router.hpp"
#include "posts/page_reader.hpp"
#include "posts/post_reader.hpp"
#include "quillnest/render.hpp"
#include "web/web.hpp"

namespace quillnest {

// The text written when even the error page cannot be produced.
inline constexpr std::string_view FallbackErrorText =
    "Something very bad happened on the server. Please try again later.";

// What the server is built from besides the configuration and the readers; tests replace parts of it.
struct Environment {
  const web::PageMap* pages = &web::Pages();
  platform::log::LoggerOutput logOutput;  // standard error by default
};

class QuillNest;

// Builds the server: the logger from LogLevel, then the routing table. Fails when the logger cannot be
// built (its output is not open for writing), with "cannot build the logger: " and the logger's error.
platform::Result<std::unique_ptr<QuillNest>> NewQuillNest(const config::Configuration& config,
                                                          posts::PostReader& postReader, posts::PageReader& pageReader,
                                                          const Environment& environment = {});

// The blog server: the handlers, the routing table and the logger, over the configuration and the two
// post readers that the entry owns. Built by NewQuillNest.
class QuillNest {
 public:
  QuillNest(const config::Configuration& config, posts::PostReader& postReader, posts::PageReader& pageReader,
            const platform::log::Logger& logger, const Environment& environment);
  QuillNest(const QuillNest&) = delete;
  QuillNest& operator=(const QuillNest&) = delete;

  // Answers one request through the routing table.
  boost::asio::awaitable<void> serveHttp(platform::http::ResponseWriter& w, const platform::http::Request& r) const;
  // The server's logger, also for what happens around the requests.
  const platform::log::SugaredLogger& log() const noexcept { return sugar_; }

 private:
  // The handlers of the blog's own paths, each handed its path: the key of its template in the page map
  // and the "path" of its log events.
  using PageHandle = void (QuillNest::*)(platform::http::ResponseWriter&, const platform::http::Request&,
                                         std::string_view path);
  using WaitingPageHandle = boost::asio::awaitable<void> (QuillNest::*)(platform::http::ResponseWriter&,
                                                                        const platform::http::Request&,
                                                                        std::string_view path);

  void IndexHandle(platform::http::ResponseWriter& w, const platform::http::Request& r);
  void NotFoundHandle(platform::http::ResponseWriter& w, const platform::http::Request& r);
  void MethodNotAllowedHandle(platform::http::ResponseWriter& w, const platform::http::Request& r);
  boost::asio::awaitable<void> PageByParmHandle(platform::http::ResponseWriter& w, const platform::http::Request& r,
                                                std::string_view path);
  boost::asio::awaitable<void> ReadByUUIDHandle(platform::http::ResponseWriter& w, const platform::http::Request& r,
                                                std::string_view path);
  void AboutHandle(platform::http::ResponseWriter& w, const platform::http::Request& r, std::string_view path);
  boost::asio::awaitable<void> FeedHandle(platform::http::ResponseWriter& w, const platform::http::Request& r,
                                          std::string_view path);

  friend platform::Result<std::unique_ptr<QuillNest>> NewQuillNest(const config::Configuration&, posts::PostReader&,
                                                                   posts::PageReader&, const Environment&);
  platform::Status registerRoutes();
  // The route of a page path to its handler.
  platform::http::Handler pageRoute(PageHandle handle, std::string_view path);
  platform::http::Handler pageRoute(WaitingPageHandle handle, std::string_view path);
  void errorHandler(platform::http::ResponseWriter& w, int code);

  // How a handler answers a failure: one error event, the message with its keys and values, then the
  // error page of the status. Always inlined, so that the event names the handler's line as its caller
  // and its stack trace starts in the handler.
  template <class... KeysAndValues>
  [[gnu::always_inline]] void fail(platform::http::ResponseWriter& w, int status, platform::log::Message message,
                                   const KeysAndValues&... keysAndValues) {
    sugar_.error(message, keysAndValues...);
    errorHandler(w, status);
  }
  // The failure of a page path for which the page map has no template file (500).
  void failWithoutTemplates(platform::http::ResponseWriter& w, std::string_view path);
  // The parsed templates of a page path, nothing when the page map has no file for it.
  const PageTemplates* pageTemplates(std::string_view path) const;
  // Renders the page into the response. A rendering that fails is a failure (500), logged with the
  // path, the fields and the error; templates that could not be parsed have aborted the request.
  template <class... Fields>
  void servePage(platform::http::ResponseWriter& w, const PageTemplates& page, const platform::html::Value& value,
                 std::string_view path, const Fields&... fields);
  // The failure of a page that could not be written whole (500), as fail logs it.
  template <class... Fields>
  [[gnu::always_inline]] void failRendering(platform::http::ResponseWriter& w, std::string_view path,
                                            const platform::Error& error, const Fields&... fields) {
    fail(w, 500, "Failed to render templates for requested path", "path", path, fields..., "error", error);
  }

  const config::Configuration& config_;
  posts::PostReader& postReader_;
  posts::PageReader& pageReader_;
  platform::log::SugaredLogger sugar_;
  const web::PageMap& pages_;
  std::map<std::string, PageTemplates, std::less<>> templates_;  // by page path
  // The About page shows nothing but the version, so it is rendered once, when the blog is built; it
  // goes out from here, uncopied, as the blog outlives every request it serves.
  std::optional<std::string> aboutPage_;
  platform::mux::Router router_;
};

}  // namespace quillnest
