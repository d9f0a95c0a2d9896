#pragma once

#include <memory>
#include <vector>

#include "platform/http/detail/request_parser.hpp"
#include "platform/http/detail/server_response_writer.hpp"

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
    if (spare_.empty()) return std::make_unique<Exchange>();
    std::unique_ptr<Exchange> exchange = std::move(spare_.back());
    spare_.pop_back();
    exchange->parser.reset();
    return exchange;
  }

  void giveBack(std::unique_ptr<Exchange> exchange) {
    constexpr std::size_t MostKept = 64;
    if (exchange != nullptr && spare_.size() < MostKept) spare_.push_back(std::move(exchange));
  }

 private:
  std::vector<std::unique_ptr<Exchange>> spare_;
};

}  // namespace platform::http::detail
