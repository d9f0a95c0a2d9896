#include "platform/mux/strip_prefix.hpp"

#include <cstddef>
#include <memory>
#include <utility>

#include "platform/http/not_found.hpp"
#include "platform/memory/spares.hpp"

namespace platform::mux {

namespace {

// The requests handed on with the prefix stripped, kept on each thread for the next ones: copied
// over one that served before, a request takes no new storage.
class StrippedCopies {
 public:
  std::unique_ptr<http::Request> take(const http::Request& original) {
    auto kept = spare_.take();
    if (!kept) return std::make_unique<http::Request>(original);
    **kept = original;
    return std::move(*kept);
  }

  void giveBack(std::unique_ptr<http::Request> copy) { spare_.keep(std::move(copy)); }

 private:
  static constexpr std::size_t MostKept = 64;

  memory::Spares<std::unique_ptr<http::Request>> spare_{MostKept};
};

thread_local StrippedCopies copies;

// Takes a copy and gives it back to the pool of the thread it ends on.
struct StrippedCopy {
  explicit StrippedCopy(const http::Request& original) : request(copies.take(original)) {}
  ~StrippedCopy() { copies.giveBack(std::move(request)); }
  StrippedCopy(const StrippedCopy&) = delete;
  StrippedCopy& operator=(const StrippedCopy&) = delete;

  std::unique_ptr<http::Request> request;
};

}  // namespace

http::Handler StripPrefix(std::string prefix, http::Handler next) {
  return [prefix = std::move(prefix), next = std::move(next)](http::ResponseWriter& w,
                                                              const http::Request& r) -> boost::asio::awaitable<void> {
    const bool pathHasPrefix = r.path.starts_with(prefix);
    const bool rawPathAgrees = r.rawPath.empty() || r.rawPath.starts_with(prefix);
    if (prefix.empty() || !pathHasPrefix || !rawPathAgrees) {
      http::NotFound(w, r);
      co_return;
    }
    StrippedCopy copy(r);
    http::Request& stripped = *copy.request;
    stripped.path.erase(0, prefix.size());
    if (!stripped.rawPath.empty()) stripped.rawPath.erase(0, prefix.size());
    co_await next(w, stripped);
  };
}

}  // namespace platform::mux
