/*
 * Wraps one blocking IPv4 socket, owned from constructor to destructor. Reads first poll against a
 * deadline fixed at the start of the call, then receive whatever is there, so a silent server
 * cannot block them for good.
 */
#include "tests/support/loopback_connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace testing_support {

namespace {

// Waits until the socket has bytes or its end to read; false when the deadline passes first.
bool ReadableBefore(int fd, std::chrono::steady_clock::time_point deadline) {
  // Computed anew for each wait, so bytes that trickle in do not extend the total time. Less than
  // a millisecond left rounds to zero and counts as passed.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  pollfd p{fd, POLLIN, 0};
  return left.count() > 0 && ::poll(&p, 1, static_cast<int>(left.count())) > 0;
}

}  // namespace

LoopbackConnection::LoopbackConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

LoopbackConnection::~LoopbackConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool LoopbackConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would end
    // the test process. A send may take only part of the bytes, and the loop goes on with the
    // rest.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void LoopbackConnection::endSending() { ::shutdown(fd_, SHUT_WR); }

void LoopbackConnection::resetOnClose() {
  // Lingering for zero seconds makes close drop unsent data and send a reset.
  linger hard{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

bool LoopbackConnection::readUntilClosed(std::chrono::milliseconds within, std::string* into) {
  auto deadline = std::chrono::steady_clock::now() + within;
  char buffer[65536];
  for (;;) {
    if (!ReadableBefore(fd_, deadline)) return false;
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    // Zero is an orderly end and a negative result an error such as a reset; both count as closed.
    if (n <= 0) return true;
    if (into != nullptr) into->append(buffer, static_cast<std::size_t>(n));
  }
}

std::string LoopbackConnection::readSome(std::size_t atLeast, std::chrono::milliseconds within) {
  auto deadline = std::chrono::steady_clock::now() + within;
  std::string out;
  char buffer[65536];
  // May return more than asked, since one receive takes up to the whole buffer.
  while (out.size() < atLeast) {
    if (!ReadableBefore(fd_, deadline)) break;
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace testing_support
