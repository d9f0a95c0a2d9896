#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// Clients that GET their targets in turn from 127.0.0.1:port, each on a fresh connection, until
// stopped or until the time limit passes. An answer with another status than the target's, or no
// answer at all, is a failure.
class RequestLoad {
 public:
  struct Target {
    std::string path;
    int status = 200;
  };

  RequestLoad(int port, std::vector<Target> targets, int clients,
              std::chrono::seconds limit = std::chrono::seconds(120));
  ~RequestLoad();
  RequestLoad(const RequestLoad&) = delete;
  RequestLoad& operator=(const RequestLoad&) = delete;

  // Stops the clients and waits for them; idempotent.
  void stop();
  std::size_t answered() const noexcept { return answered_; }
  // What went wrong, at most the first twenty failures.
  std::vector<std::string> failures() const;
  std::size_t failureCount() const noexcept { return failureCount_; }

 private:
  void client(std::size_t first);
  void recordFailure(const std::string& what);

  int port_;
  std::vector<Target> targets_;
  std::chrono::steady_clock::time_point deadline_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> answered_{0};
  std::atomic<std::size_t> failureCount_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> failures_;
  std::vector<std::thread> clients_;
};

}  // namespace testing_support
