#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <cstddef>
#include <utility>

#include "platform/memory/spares.hpp"

namespace platform::http::detail {

// Read buffers lent to the connections of one loop while they read a request: an idle connection
// holds none, and a busy one reuses what an earlier one gave back. Used on the loop's thread only.
class ReadBuffers {
 public:
  boost::beast::flat_buffer take() { return spare_.take().value_or(boost::beast::flat_buffer()); }

  // Takes an empty buffer back; one that grew large for a big request is dropped instead.
  void giveBack(boost::beast::flat_buffer buffer) {
    buffer.clear();
    spare_.keep(std::move(buffer));
  }

 private:
  struct WorthKeeping {
    bool operator()(const boost::beast::flat_buffer& buffer) const noexcept {
      constexpr std::size_t LargestKept = 64 * 1024;
      return buffer.capacity() != 0 && buffer.capacity() <= LargestKept;
    }
  };
  static constexpr std::size_t MostKept = 64;

  memory::Spares<boost::beast::flat_buffer, WorthKeeping> spare_{MostKept};
};

}  // namespace platform::http::detail
