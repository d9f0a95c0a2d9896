#pragma once

#include <cstddef>
#include <memory>

#include "platform/http/detail/request_parser.hpp"
#include "platform/http/detail/server_response_writer.hpp"
#include "platform/memory/spares.hpp"

namespace platform::http::detail {

// What a connection needs while it reads a request and answers it: the parser, which holds the
// request, and the response writer.
struct Exchange {
  RequestParser parser;
  ServerResponseWriter writer;
};

// Exchanges lent to the connections of one loop, one a request: the storage of the parser, the
// request and the writer serves request after request, and an idle connection holds none. Used on
// the loop's thread only.
class Exchanges {
 public:
  std::unique_ptr<Exchange> take() {
    auto kept = spare_.take();
    if (!kept) return std::make_unique<Exchange>();
    (*kept)->parser.reset();
    return std::move(*kept);
  }

  void giveBack(std::unique_ptr<Exchange> exchange) {
    if (exchange != nullptr) spare_.keep(std::move(exchange));
  }

 private:
  static constexpr std::size_t MostKept = 64;

  memory::Spares<std::unique_ptr<Exchange>> spare_{MostKept};
};

}  // namespace platform::http::detail
