#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/http_client.hpp"
#include "tests/support/process.hpp"
#include "tests/support/test_database.hpp"  // where the servers' databases come from

namespace testing_support {

// The quillnest program started on a configuration of its own (in a temporary QUILLNEST_HOME) with its
// working directory in a temporary directory. A server still running when the fixture goes is stopped
// as an administrator stops it, with the interrupt, and must then exit with status 0: in sanitizer
// builds that is also its leak check. A server that does not end within ExitWait and a margin is
// killed, and fails the test.
class ServerProcess {
 public:
  struct Settings {
    std::string dsn;
    std::string logLevel = "info";
    long long exitWait = 15;
    std::optional<std::string> files;       // default: the setting left out
    std::optional<std::string> listenAddr;  // default: 127.0.0.1 on port()
    bool waitForPort = true;
    std::map<std::string, std::string> environment;  // added to QUILLNEST_HOME and TZ=UTC
    std::string program;                             // default: the quillnest of this build
    // A command that runs the program, given to it as its last argument (an unshare, say).
    std::vector<std::string> runThrough;
    // The whole configuration file, in place of the one made of the settings above; it listens on port().
    std::optional<std::string> configuration;
    int port = 0;  // default: a free one
  };

  explicit ServerProcess(const Settings& settings);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool ready() const noexcept { return ready_; }
  int port() const noexcept { return port_; }
  const TempDir& workDir() const noexcept { return workDir_; }
  ChildProcess& process() { return *process_; }
  std::string log() const { return process_->standardError(); }

  std::optional<HttpResponse> get(const std::string& target, const std::string& method = "GET",
                                  const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    return Request(port_, method, target, headers);
  }

  // Sends the interrupt and returns the exit status, or nothing when the process is still running after
  // the timeout.
  std::optional<int> interrupt(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // Interrupts the server, waits for its exit and starts it again on the same configuration; true
  // when it exited with status 0 and listens again.
  bool restart();

 private:
  void start(bool waitForPort);

  TempDir home_;
  TempDir workDir_;
  ChildProcess::Options options_;
  std::chrono::milliseconds stopWithin_;
  int port_ = 0;
  bool ready_ = false;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace testing_support
