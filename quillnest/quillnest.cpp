#include "quillnest/quillnest.hpp"

#include <memory>

#include "platform/files/directory_file_system.hpp"
#include "platform/files/embedded_file_system.hpp"
#include "platform/files/file_server.hpp"
#include "platform/mux/strip_prefix.hpp"
#include "web/web.hpp"

namespace quillnest {

namespace {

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

QuillNest::QuillNest(const config::Configuration& config, posts::PostReader& postReader, posts::PageReader& pageReader,
                     const platform::log::Logger& logger, const Environment& environment)
    : config_(config),
      postReader_(postReader),
      pageReader_(pageReader),
      sugar_(logger.sugar()),
      pages_(*environment.pages) {
  for (const auto& [path, file] : pages_) templates_.emplace(path, ParsePageTemplates(file));
}

platform::Status QuillNest::registerRoutes() {
  using platform::http::Request;
  using platform::http::ResponseWriter;
  auto bind = [this](void (QuillNest::*handle)(ResponseWriter&, const Request&)) {
    return platform::http::Inline([this, handle](ResponseWriter& w, const Request& r) { (this->*handle)(w, r); });
  };
  auto waiting = [this](boost::asio::awaitable<void> (QuillNest::*handle)(ResponseWriter&, const Request&)) {
    return [this, handle](ResponseWriter& w, const Request& r) { return (this->*handle)(w, r); };
  };
  const std::pair<const char*, platform::http::Handler> table[] = {
      {"GET /{$}", bind(&QuillNest::IndexHandle)},
      {"DELETE /{$}", bind(&QuillNest::MethodNotAllowedHandle)},
      {"POST /{$}", bind(&QuillNest::MethodNotAllowedHandle)},
      {"PUT /{$}", bind(&QuillNest::MethodNotAllowedHandle)},
      {"TRACE /{$}", bind(&QuillNest::MethodNotAllowedHandle)},
      {"OPTIONS /{$}", bind(&QuillNest::MethodNotAllowedHandle)},
      {"HEAD /{$}", bind(&QuillNest::MethodNotAllowedHandle)},
      {"PATCH /{$}", bind(&QuillNest::MethodNotAllowedHandle)},
      {"CONNECT /{$}", bind(&QuillNest::MethodNotAllowedHandle)},
      {"GET /post/read", waiting(&QuillNest::ReadByUUIDHandle)},
      {"/post/read/", bind(&QuillNest::MethodNotAllowedHandle)},
      {"/post/read", bind(&QuillNest::MethodNotAllowedHandle)},
      {"GET /page", waiting(&QuillNest::PageByParmHandle)},
      {"/page/", bind(&QuillNest::MethodNotAllowedHandle)},
      {"/page", bind(&QuillNest::MethodNotAllowedHandle)},
      {"GET /about", bind(&QuillNest::AboutHandle)},
      {"/about/", bind(&QuillNest::MethodNotAllowedHandle)},
      {"/about", bind(&QuillNest::MethodNotAllowedHandle)},
      // Nothing lies below the feed: "/feed/" and below stay with "/" (404).
      {"GET /feed", waiting(&QuillNest::FeedHandle)},
      {"/feed", bind(&QuillNest::MethodNotAllowedHandle)},
      {"/", bind(&QuillNest::NotFoundHandle)},
      {"/assets/", platform::mux::StripPrefix("/assets/", AssetFiles())},
      {"/static/", platform::mux::StripPrefix("/static/", StaticFiles(config_.Files))},
  };
  // The table holds no repeated or conflicting pattern, so this does not fail.
  for (const auto& [pattern, handler] : table) {
    auto registered = router_.Handle(pattern, handler);
    if (!registered)
      return platform::Fail("cannot register " + std::string(pattern) + ": " + registered.error().message());
  }
  return {};
}

boost::asio::awaitable<void> QuillNest::ServeHTTP(platform::http::ResponseWriter& w,
                                                  const platform::http::Request& r) const {
  return router_.ServeHTTP(w, r);
}

platform::Result<std::unique_ptr<QuillNest>> NewQuillNest(const config::Configuration& config,
                                                          posts::PostReader& postReader, posts::PageReader& pageReader,
                                                          const Environment& environment) {
  auto logger = platform::log::Logger::New(ThresholdFor(config.LogLevel), environment.logOutput);
  if (!logger) return platform::Fail("cannot build the logger: " + logger.error().message());
  auto blog = std::make_unique<QuillNest>(config, postReader, pageReader, *logger, environment);
  auto registered = blog->registerRoutes();
  if (!registered) return platform::Fail(registered.error());
  return blog;
}

}  // namespace quillnest
