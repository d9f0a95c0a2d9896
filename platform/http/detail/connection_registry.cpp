/*
 * Tracks connections by their address under one mutex and holds only weak pointers, so being
 * listed never keeps a connection alive. A shutdown asks for the closes through closeAll, then
 * sleeps in waitUntilEmpty until the last remove or the deadline wakes it.
 */
#include "platform/http/detail/connection_registry.hpp"

#include <vector>

#include "platform/http/detail/connection.hpp"

namespace platform::http::detail {

void ConnectionRegistry::add(const std::shared_ptr<Connection>& connection) {
  std::lock_guard lock(mutex_);
  connections_.emplace(connection.get(), connection);
}

void ConnectionRegistry::remove(const Connection* connection) {
  std::lock_guard lock(mutex_);
  connections_.erase(connection);
  if (connections_.empty()) emptied_.notify_all();
}

void ConnectionRegistry::closeAll(bool evenIfBusy) {
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [key, weak] : connections_) {
      if (auto connection = weak.lock()) open.push_back(std::move(connection));
    }
  }
  // The mutex is free by now, so other threads can add and remove, while the strong pointers keep
  // each connection alive until its close is posted.
  for (const auto& connection : open) connection->closeSoon(evenIfBusy);
}

bool ConnectionRegistry::waitUntilEmpty(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return emptied_.wait_until(lock, deadline, [&] { return connections_.empty(); });
}

std::size_t ConnectionRegistry::size() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

}  // namespace platform::http::detail
