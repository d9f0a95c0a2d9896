/*
 * Keeps a server under steady GET traffic from several threads and tallies the outcomes. The
 * threads start in the constructor and share one deadline, one stop flag and the counters; the
 * list of failure texts is guarded by the mutex. The destructor joins them before the members they
 * use go away.
 */
#include "tests/support/request_load.hpp"

#include "tests/support/http_client.hpp"

namespace testing_support {

RequestLoad::RequestLoad(int port, std::vector<Target> targets, int clients, std::chrono::seconds limit)
    : port_(port), targets_(std::move(targets)), deadline_(std::chrono::steady_clock::now() + limit) {
  for (int i = 0; i < clients; ++i) clients_.emplace_back([this, i] { client(static_cast<std::size_t>(i)); });
}

RequestLoad::~RequestLoad() { stop(); }

void RequestLoad::stop() {
  stopping_ = true;
  // The flag is read between requests, so a join lasts until the request under way ends.
  for (auto& c : clients_) {
    if (c.joinable()) c.join();
  }
}

std::vector<std::string> RequestLoad::failures() const {
  std::lock_guard lock(mutex_);
  return failures_;
}

void RequestLoad::client(std::size_t first) {
  for (std::size_t i = first; !stopping_ && std::chrono::steady_clock::now() < deadline_; ++i) {
    // Clients start at different targets: with three targets, client 1 asks for 1, 2, 0, 1. The
    // list must not be empty.
    const Target& target = targets_[i % targets_.size()];
    auto response = Request(port_, "GET", target.path);
    if (!response) {
      recordFailure(target.path + ": no answer");
    } else if (response->status != target.status) {
      recordFailure(target.path + ": status " + std::to_string(response->status) + ": " +
                    response->body.substr(0, 200));
    } else {
      ++answered_;
    }
  }
}

void RequestLoad::recordFailure(const std::string& what) {
  ++failureCount_;
  std::lock_guard lock(mutex_);
  // After 25 failures the count is 25, but 20 texts are kept.
  if (failures_.size() < 20) failures_.push_back(what);
}

}  // namespace testing_support
