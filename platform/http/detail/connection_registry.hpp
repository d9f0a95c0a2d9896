#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace platform::http::detail {

class Connection;

// The server's open connections, so that a shutdown can close them and wait for them to end.
class ConnectionRegistry {
 public:
  void add(const std::shared_ptr<Connection>& connection);
  void remove(const Connection* connection);
  // Asks every connection that waits for a request, or with evenIfBusy every connection, to close.
  void closeAll(bool evenIfBusy);
  // True once no connection is left, false when the deadline passed first.
  bool waitUntilEmpty(std::chrono::steady_clock::time_point deadline);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable emptied_;
  std::unordered_map<const Connection*, std::weak_ptr<Connection>> connections_;
};

}  // namespace platform::http::detail
