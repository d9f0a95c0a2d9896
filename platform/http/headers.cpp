/*
 * Lookup and removal scan the fields in order without regard to case; used_ alone marks where the
 * live fields end.
 */
#include "platform/http/headers.hpp"

#include <algorithm>

namespace platform::http {

bool operator==(const Headers& a, const Headers& b) { return std::ranges::equal(a.fields(), b.fields()); }

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& [field, value] : fields()) {
    if (EqualsIgnoringCase(field, name)) return std::string_view(value);
  }
  return std::nullopt;
}

void Headers::set(std::string_view name, std::string_view value) {
  // Erasing first means the field moves to the end, even if it was present before.
  erase(name);
  add(name, value);
}

void Headers::add(std::string_view name, std::string_view value) {
  if (used_ == fields_.size()) {
    fields_.emplace_back(name, value);
  } else {
    fields_[used_].first.assign(name);
    fields_[used_].second.assign(value);
  }
  ++used_;
}

// The fields kept move up in order; the erased ones swap behind them, their storage kept.
void Headers::erase(std::string_view name) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < used_; ++i) {
    if (EqualsIgnoringCase(fields_[i].first, name)) continue;
    // With A, B, C and B erased, C swaps with B: the live part is A, C and B's strings wait behind
    // it.
    if (kept != i) std::swap(fields_[kept], fields_[i]);
    ++kept;
  }
  used_ = kept;
}

}  // namespace platform::http
