#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <utility>

#include "platform/http/request.hpp"
#include "platform/http/response_writer.hpp"

namespace platform::http {

// Answers one request. It runs on the I/O thread that read the request, so it must never block:
// whatever it waits for (the database, a slow client), it waits for with co_await.
using Handler = std::function<boost::asio::awaitable<void>(ResponseWriter&, const Request&)>;

// A handler from a function that answers at once, without waiting for anything.
template <class Answer>
Handler Inline(Answer answer) {
  return [answer = std::move(answer)](ResponseWriter& w, const Request& r) -> boost::asio::awaitable<void> {
    answer(w, r);
    co_return;
  };
}

}  // namespace platform::http
