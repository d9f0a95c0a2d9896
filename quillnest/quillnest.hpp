#pragma once

#include <map>
#include <memory>
#include <string>

#include "config/config.hpp"
#include "platform/http/handler.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response_writer.hpp"
#include "platform/log/logger.hpp"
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
  boost::asio::awaitable<void> ServeHTTP(platform::http::ResponseWriter& w, const platform::http::Request& r) const;
  // The server's logger, also for what happens around the requests.
  const platform::log::SugaredLogger& Log() const noexcept { return sugar_; }

 private:
  void IndexHandle(platform::http::ResponseWriter& w, const platform::http::Request& r);
  void NotFoundHandle(platform::http::ResponseWriter& w, const platform::http::Request& r);
  void MethodNotAllowedHandle(platform::http::ResponseWriter& w, const platform::http::Request& r);
  boost::asio::awaitable<void> PageByParmHandle(platform::http::ResponseWriter& w, const platform::http::Request& r);
  boost::asio::awaitable<void> ReadByUUIDHandle(platform::http::ResponseWriter& w, const platform::http::Request& r);
  void AboutHandle(platform::http::ResponseWriter& w, const platform::http::Request& r);
  boost::asio::awaitable<void> FeedHandle(platform::http::ResponseWriter& w, const platform::http::Request& r);

  friend platform::Result<std::unique_ptr<QuillNest>> NewQuillNest(const config::Configuration&, posts::PostReader&,
                                                                   posts::PageReader&, const Environment&);
  platform::Status registerRoutes();
  void errorHandler(platform::http::ResponseWriter& w, int code);
  // The parsed templates of a page path, nothing when the page map has no file for it.
  const PageTemplates* pageTemplates(std::string_view path) const;
  // The page of a path ready to render; when the page map has no file for it, that is logged and
  // answered with the error page 500, and nothing is returned.
  const PageTemplates* pageOrError(platform::http::ResponseWriter& w, std::string_view path);
  // Renders the page into the response. A rendering that fails is logged with the path, the fields and
  // the error, and answered with the error page 500; templates that could not be parsed have aborted
  // the request already.
  template <class... Fields>
  void servePage(platform::http::ResponseWriter& w, const PageTemplates& page, const platform::html::Value& value,
                 std::string_view path, const Fields&... fields);

  const config::Configuration& config_;
  posts::PostReader& postReader_;
  posts::PageReader& pageReader_;
  platform::log::SugaredLogger sugar_;
  const web::PageMap& pages_;
  std::map<std::string, PageTemplates, std::less<>> templates_;  // by page path
  platform::mux::Router router_;
};

}  // namespace quillnest
