#include "platform/mux/strip_prefix.hpp"

#include <utility>

#include "platform/http/not_found.hpp"

namespace platform::mux {

http::Handler StripPrefix(std::string prefix, http::Handler next) {
  return [prefix = std::move(prefix), next = std::move(next)](http::ResponseWriter& w,
                                                              const http::Request& r) -> boost::asio::awaitable<void> {
    const bool pathHasPrefix = r.path.starts_with(prefix);
    const bool rawPathAgrees = r.rawPath.empty() || r.rawPath.starts_with(prefix);
    if (prefix.empty() || !pathHasPrefix || !rawPathAgrees) {
      http::NotFound(w, r);
      co_return;
    }
    http::Request stripped = r;
    stripped.path.erase(0, prefix.size());
    if (!stripped.rawPath.empty()) stripped.rawPath.erase(0, prefix.size());
    co_await next(w, stripped);
  };
}

}  // namespace platform::mux
