#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace testing_support {

// One TCP connection to 127.0.0.1:port for tests that send and read raw bytes at their own pace.
class LoopbackConnection {
 public:
  explicit LoopbackConnection(int port);
  ~LoopbackConnection();
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;

  bool connected() const noexcept { return connected_; }
  // Sends all the bytes; false once the server has closed its side.
  bool send(std::string_view bytes);
  // Closes the sending side, as a client that has said everything.
  void endSending();
  // Makes the close a reset, as from a client that vanishes.
  void resetOnClose();
  // Reads until the server closes the connection (true) or the time passes (false).
  bool readUntilClosed(std::chrono::milliseconds within, std::string* into = nullptr);
  // Reads until at least this many bytes arrived, the connection ends or the time passes.
  std::string readSome(std::size_t atLeast, std::chrono::milliseconds within = std::chrono::seconds(10));

 private:
  int fd_;
  bool connected_ = false;
};

}  // namespace testing_support
