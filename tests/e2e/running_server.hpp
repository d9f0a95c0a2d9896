#pragma once

#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/http_client.hpp"
#include "tests/support/process.hpp"
#include "tests/support/test_database.hpp"

namespace e2e {

// The quillnest program started on a configuration of its own (in a temporary QUILLNEST_HOME) with its
// working directory in a temporary directory.
class RunningServer {
 public:
  struct Settings {
    std::string dsn;
    std::string logLevel = "info";
    long long exitWait = 15;
    std::optional<std::string> files;       // default: the setting left out
    std::optional<std::string> listenAddr;  // default: 127.0.0.1 on a free port
    bool waitForPort = true;
    std::map<std::string, std::string> environment;  // added to QUILLNEST_HOME and TZ=UTC
  };

  explicit RunningServer(const Settings& settings) {
    port_ = testing_support::FreePort();
    std::string config = "ListenAddr = \"" + settings.listenAddr.value_or("127.0.0.1:" + std::to_string(port_)) +
                         "\"\nDBConnect = \"" + settings.dsn + "\"\nLogLevel = \"" + settings.logLevel +
                         "\"\nExitWait = " + std::to_string(settings.exitWait) + "\n";
    if (settings.files) config += "Files = \"" + *settings.files + "\"\n";
    home_.write("etc/quillnest.toml", config);
    options_ = {
        .program = testing_support::BinaryDir() + "/bin/quillnest",
        .arguments = {},
        .environment = settings.environment,
        .unset = {},
        .workingDirectory = workDir_.path(),
    };
    options_.environment["QUILLNEST_HOME"] = home_.path();
    options_.environment["TZ"] = "UTC";
    process_ = std::make_unique<testing_support::ChildProcess>(options_);
    if (settings.waitForPort) ready_ = testing_support::WaitForPort(port_, std::chrono::seconds(20));
  }

  bool ready() const noexcept { return ready_; }
  int port() const noexcept { return port_; }
  const testing_support::TempDir& workDir() const noexcept { return workDir_; }
  testing_support::ChildProcess& process() { return *process_; }
  std::string log() const { return process_->standardError(); }

  std::optional<testing_support::HttpResponse> get(
      const std::string& target, const std::string& method = "GET",
      const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    return testing_support::Request(port_, method, target, headers);
  }

  // Sends the interrupt and returns the exit status, or nothing when the process is still running after
  // the timeout.
  std::optional<int> interrupt(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    process_->signal(SIGINT);
    return process_->wait(timeout);
  }

  // Interrupts the server, waits for its exit and starts it again on the same configuration; true
  // when it exited with status 0 and listens again.
  bool restart() {
    if (interrupt() != 0) return false;
    process_ = std::make_unique<testing_support::ChildProcess>(options_);
    ready_ = testing_support::WaitForPort(port_, std::chrono::seconds(20));
    return ready_;
  }

 private:
  testing_support::TempDir home_;
  testing_support::TempDir workDir_;
  testing_support::ChildProcess::Options options_;
  int port_ = 0;
  bool ready_ = false;
  std::unique_ptr<testing_support::ChildProcess> process_;
};

}  // namespace e2e
