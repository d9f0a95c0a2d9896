// Cost of routing one request through a table shaped like the blog's, and of answering a request for
// a compiled-in file, with a writer that discards everything.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/files/embedded_file_system.hpp"
#include "platform/files/file_server.hpp"
#include "platform/mux/router.hpp"
#include "platform/mux/strip_prefix.hpp"
#include "tests/support/request_builder.hpp"

namespace {

using platform::http::Request;
using platform::http::ResponseWriter;

class DiscardingWriter : public ResponseWriter {
 public:
  platform::http::Headers& header() override { return headers_; }
  void writeStatus(int) override {}
  platform::Status write(std::string_view bytes) override {
    benchmark::DoNotOptimize(bytes.data());
    return {};
  }
  void abortRequest(std::string_view) override {}

 private:
  platform::http::Headers headers_;
};

// Runs a handler to its end; the router's handlers here never wait, so one round of the context does.
void RunToEnd(boost::asio::io_context& context, boost::asio::awaitable<void> serving) {
  boost::asio::co_spawn(context, std::move(serving), boost::asio::detached);
  context.restart();
  context.run();
}

const std::string Stylesheet(82194, 'x');
// Tagged as the build tags the set, so that serving pays for the ETag header as the server does.
const platform::embed::EmbeddedFile Files[] = {{"css/pico.min.css", Stylesheet, "\"dd5fd5591afd81ee21dcc117ad85c014\""},
                                               {"js/htmx.min.js", "", "\"e3b0c44298fc1c149afbf4c8996fb924\""}};

platform::mux::Router BlogShapedRouter() {
  platform::mux::Router router;
  auto nothing = [](ResponseWriter&, const Request&) {};
  for (const char* pattern :
       {"GET /{$}",   "DELETE /{$}",  "POST /{$}",      "PUT /{$}",    "TRACE /{$}", "OPTIONS /{$}", "HEAD /{$}",
        "PATCH /{$}", "CONNECT /{$}", "GET /post/read", "/post/read/", "/post/read", "GET /page",    "/page/",
        "/page",      "GET /about",   "/about/",        "/about",      "/",          "/static/"}) {
    (void)router.handle(pattern, platform::http::Inline(nothing));
  }
  auto assets = std::make_shared<platform::files::EmbeddedFileSystem>(Files);
  (void)router.handle("/assets/", platform::mux::StripPrefix("/assets/", platform::files::FileServer(assets)));
  return router;
}

void BmRoutePage(benchmark::State& state) {
  const platform::mux::Router router = BlogShapedRouter();
  const Request r = testing_support::MakeRequest("GET", "/page");
  boost::asio::io_context context;
  for (auto _ : state) {
    DiscardingWriter w;
    RunToEnd(context, router.serveHttp(w, r));
  }
}
BENCHMARK(BmRoutePage);

void BmServeEmbeddedStylesheet(benchmark::State& state) {
  const platform::mux::Router router = BlogShapedRouter();
  const Request r = testing_support::MakeRequest("GET", "/assets/css/pico.min.css");
  boost::asio::io_context context;
  for (auto _ : state) {
    DiscardingWriter w;
    RunToEnd(context, router.serveHttp(w, r));
  }
}
BENCHMARK(BmServeEmbeddedStylesheet);

// A browser's second visit: the stylesheet's tag sent back, 304 without the bytes.
void BmRevalidateEmbeddedStylesheet(benchmark::State& state) {
  const platform::mux::Router router = BlogShapedRouter();
  Request r = testing_support::MakeRequest("GET", "/assets/css/pico.min.css");
  r.headers.set("If-None-Match", Files[0].etag);
  boost::asio::io_context context;
  for (auto _ : state) {
    DiscardingWriter w;
    RunToEnd(context, router.serveHttp(w, r));
  }
}
BENCHMARK(BmRevalidateEmbeddedStylesheet);

}  // namespace

BENCHMARK_MAIN();
