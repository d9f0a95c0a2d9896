#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.hpp"
#include "platform/http/handler.hpp"
#include "platform/mux/pattern.hpp"

namespace platform::mux {

// Routes each request to the handler of the pattern that fits it best (see Pattern for the pattern
// language):
// - the target "*" is answered here: OPTIONS with an empty 200, any other method with 400;
// - the path is cleaned (not for CONNECT), and a request whose path was not clean is redirected to the
//   clean one with 301, the query kept;
// - patterns of the request's method are tried first, then for HEAD the GET patterns, then those without
//   a method; within that group an exact pattern beats a subtree, a longer subtree a shorter one;
// - a path that matches nothing exactly, while the path with "/" added is the root of a subtree, is
//   redirected there with 301, the query kept;
// - a path that only patterns of other methods match gets a plain-text 405 with "Allow", any other
//   unmatched path the plain-text 404.
// Registration happens before serving; serving then only reads, from any number of threads.
class Router {
 public:
  // Fails on a malformed pattern, an empty handler, or a pattern that matches the same requests as an
  // earlier one.
  Status handle(std::string_view pattern, http::Handler handler);
  boost::asio::awaitable<void> serveHttp(http::ResponseWriter& w, const http::Request& r) const;

 private:
  struct Route {
    Pattern pattern;
    http::Handler handler;
  };

  // Answers what the router answers itself; otherwise the handler that answers the request.
  const http::Handler* dispatch(http::ResponseWriter& w, const http::Request& r) const;
  const Route* find(std::string_view method, std::span<const std::string> segments) const;
  void answerUnmatched(http::ResponseWriter& w, const http::Request& r, std::span<const std::string> segments) const;

  std::vector<Route> routes_;
};

}  // namespace platform::mux
