#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace platform::memory {

// Keeps whatever it is given, within the bound.
struct KeepAny {
  template <class T>
  bool operator()(const T&) const noexcept {
    return true;
  }
};

// Objects kept for reuse, so that their storage serves again: take() hands out the one kept last,
// whose memory is the likeliest still in cache. Up to mostKept are kept, and only those that
// worthKeeping accepts (one that grew large for a rare request, say, is dropped to free its memory).
// Not for use by two threads at once.
template <class T, class WorthKeeping = KeepAny>
class Spares {
 public:
  explicit Spares(std::size_t mostKept, WorthKeeping worthKeeping = {})
      : mostKept_(mostKept), worthKeeping_(std::move(worthKeeping)) {}

  // The one kept last, or none.
  std::optional<T> take() {
    if (kept_.empty()) return std::nullopt;
    return takeAt(kept_.size() - 1);
  }

  // The one kept last among those that fit, or none.
  template <class Fits>
  std::optional<T> take(Fits fits) {
    for (std::size_t i = kept_.size(); i > 0; --i) {
      if (fits(std::as_const(kept_[i - 1]))) return takeAt(i - 1);
    }
    return std::nullopt;
  }

  // Keeps the object unless the bound is reached or it is not worth keeping; else it is dropped.
  void keep(T object) {
    if (kept_.size() < mostKept_ && worthKeeping_(std::as_const(object))) kept_.push_back(std::move(object));
  }

  std::size_t size() const noexcept { return kept_.size(); }

 private:
  T takeAt(std::size_t index) {
    T object = std::move(kept_[index]);
    kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(index));
    return object;
  }

  std::vector<T> kept_;
  std::size_t mostKept_;
  [[no_unique_address]] WorthKeeping worthKeeping_;
};

}  // namespace platform::memory
