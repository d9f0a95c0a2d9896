#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "platform/errors/error.hpp"

namespace platform::pg::detail {

namespace asio = boost::asio;

// An Asio descriptor over the socket of a libpq connection, to wait on it. libpq owns the socket: this
// never closes it, it only forgets it (before PQfinish, or when libpq opens another one).
class BorrowedSocket {
 public:
  explicit BorrowedSocket(asio::any_io_executor executor) : descriptor_(std::move(executor)) {}
  BorrowedSocket(const BorrowedSocket&) = delete;
  BorrowedSocket& operator=(const BorrowedSocket&) = delete;
  ~BorrowedSocket() { forget(); }

  // Registers fd with the loop, in place of the socket watched before.
  Status watch(int fd) {
    forget();
    boost::system::error_code error;
    descriptor_.assign(fd, error);
    if (error) return Fail("watching the database socket: " + error.message());
    return {};
  }

  void forget() noexcept {
    if (descriptor_.is_open()) (void)descriptor_.release();
  }

  asio::posix::stream_descriptor& descriptor() noexcept { return descriptor_; }

 private:
  asio::posix::stream_descriptor descriptor_;
};

}  // namespace platform::pg::detail
