// Error events under load: a flood of bad requests on every worker thread of a real server costs
// memory once, at start-up, and never again.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/server_process.hpp"

namespace {

// Resident memory of a process in kB, from /proc.
long ResidentKilobytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  ADD_FAILURE() << "no VmRSS for process " << pid;
  return 0;
}

// Whether a thread of that name still runs in the process.
bool HasThread(pid_t pid, const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string threadName;
    if (std::getline(comm, threadName) && threadName == name) return true;
  }
  return false;
}

// Sends each target from many clients at once, enough to keep every worker thread busy; returns how
// many answers had the expected status.
int RequestConcurrently(testing_support::ServerProcess& server, const std::vector<std::string>& targets, int status) {
  constexpr int Clients = 48;
  constexpr int RoundsPerClient = 6;
  std::atomic<int> expected{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < Clients; ++c) {
    clients.emplace_back([&, c] {
      for (int round = 0; round < RoundsPerClient; ++round) {
        auto response = server.get(targets[static_cast<std::size_t>(c + round) % targets.size()]);
        if (response && response->status == status) ++expected;
      }
    });
  }
  for (auto& client : clients) client.join();
  return expected.load();
}

TEST(ErrorEvents, AFloodOfBadRequestsOnEveryThreadLeavesTheMemoryWhereItWas) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer holds freed memory in quarantine, so resident memory tells nothing here";
#endif
  testing_support::TestDatabase database;
  testing_support::ServerProcess server({.dsn = database.dsn()});
  ASSERT_TRUE(server.ready()) << server.log();
  const pid_t pid = server.process().pid();

  // The baseline: a server that has served, so that every worker thread has run a handler, and that has
  // read its stack-trace tables, as it does at start-up.
  ASSERT_EQ(RequestConcurrently(server, {"/about", "/page?id=1"}, 200), 48 * 6);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (HasThread(pid, "stack-tables") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(HasThread(pid, "stack-tables"));
  const long served = ResidentKilobytes(pid);

  const std::vector<std::string> bad = {"/page?id=abc", "/post/read?id=nope", "/page?id=99",
                                        "/post/read?id=00000000-0000-4000-8000-000000000000"};
  ASSERT_EQ(RequestConcurrently(server, bad, 404), 48 * 6);
  const long flooded = ResidentKilobytes(pid);

  const std::string log = server.log();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 48 * 6) << "one error event a bad request";
  EXPECT_LE(flooded - served, 4 * 1024) << "kB after " << served << " kB";
  RecordProperty("ResidentKilobytesServed", std::to_string(served));
  RecordProperty("ResidentKilobytesFlooded", std::to_string(flooded));
}

}  // namespace
