#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/errors/error.hpp"
#include "platform/http/handler.hpp"
#include "platform/http/server.hpp"
#include "tests/support/wait_until.hpp"

namespace testing_support {

// The HTTP layer's server on a free loopback port with two I/O threads, serving on a thread of its own
// until destroyed (then shut down within a second). An answer that returns nothing answers at once, on
// the loop; one that returns an awaitable is the handler itself. The options' other settings are kept.
class LoopbackServer {
 public:
  template <class Answer>
  explicit LoopbackServer(Answer answer, platform::http::ServerOptions options = {}) {
    options.listenAddress = "127.0.0.1:0";
    if constexpr (std::is_void_v<
                      std::invoke_result_t<Answer&, platform::http::ResponseWriter&, const platform::http::Request&>>) {
      options.handler = platform::http::Inline(std::move(answer));
    } else {
      options.handler = std::move(answer);
    }
    options.ioThreads = 2;
    server_ = std::make_unique<platform::http::Server>(std::move(options));
    serving_ = std::async(std::launch::async, [this] { return server_->listenAndServe(); });
    WaitForListening(*server_, serving_);
  }
  ~LoopbackServer() {
    server_->shutdown(std::chrono::seconds(1));
    if (serving_.valid()) serving_.wait();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return server_->port(); }
  platform::http::Server& server() { return *server_; }
  // What listenAndServe returned, once it has; only once.
  platform::Error waitForEnd() { return serving_.get(); }

 private:
  std::unique_ptr<platform::http::Server> server_;
  std::future<platform::Error> serving_;
};

}  // namespace testing_support
