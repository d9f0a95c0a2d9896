#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <vector>

namespace platform::http::detail {

// Read buffers lent to the connections of one loop while they read a request: an idle connection
// holds none, and a busy one reuses what an earlier one gave back. Used on the loop's thread only.
class ReadBuffers {
 public:
  boost::beast::flat_buffer take() {
    if (spare_.empty()) return {};
    boost::beast::flat_buffer buffer = std::move(spare_.back());
    spare_.pop_back();
    return buffer;
  }

  // Takes an empty buffer back; one that grew large for a big request is dropped instead.
  void giveBack(boost::beast::flat_buffer buffer) {
    constexpr std::size_t LargestKept = 64 * 1024;
    constexpr std::size_t MostKept = 64;
    if (buffer.capacity() == 0 || buffer.capacity() > LargestKept || spare_.size() >= MostKept) return;
    buffer.clear();
    spare_.push_back(std::move(buffer));
  }

 private:
  std::vector<boost::beast::flat_buffer> spare_;
};

}  // namespace platform::http::detail
