/*
 * Writes a configuration file, starts the server on it as a child process and sees to its orderly
 * end. The constructor settles command, port and environment first, since start() uses them both
 * for the first launch and for a restart. The destructor interrupts a server that still runs and
 * turns a bad exit into a test failure.
 */
#include "tests/support/server_process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

namespace testing_support {

namespace {

std::string ConfigurationOf(const ServerProcess::Settings& settings, int port) {
  std::string config = "ListenAddr = \"" + settings.listenAddr.value_or("127.0.0.1:" + std::to_string(port)) +
                       "\"\nDBConnect = \"" + settings.dsn + "\"\nLogLevel = \"" + settings.logLevel +
                       "\"\nExitWait = " + std::to_string(settings.exitWait) + "\n";
  if (settings.files) config += "Files = \"" + *settings.files + "\"\n";
  return config;
}

// What the process is started as: the program, or the command that runs it.
ChildProcess::Options Launch(const ServerProcess::Settings& settings) {
  ChildProcess::Options options;
  options.program = settings.program.empty() ? BinaryDir() + "/bin/quillnest" : settings.program;
  // With {"unshare", "-n"} the program becomes "unshare" and its arguments "-n" and the server's
  // path. The path must be moved out before the front of the command replaces it.
  if (!settings.runThrough.empty()) {
    options.arguments.assign(settings.runThrough.begin() + 1, settings.runThrough.end());
    options.arguments.push_back(std::move(options.program));
    options.program = settings.runThrough.front();
  }
  return options;
}

}  // namespace

ServerProcess::ServerProcess(const Settings& settings)
    : options_(Launch(settings)),
      // A shutdown may wait ExitWait seconds for requests still in progress.
      stopWithin_(std::chrono::seconds(std::clamp(settings.exitWait, 0LL, 60LL) + 20)),
      port_(settings.port != 0 ? settings.port : FreePort()) {
  home_.write("etc/quillnest.toml", settings.configuration.value_or(ConfigurationOf(settings, port_)));
  options_.environment = settings.environment;
  // Set after the caller's environment, so these two values win over the caller's.
  options_.environment["QUILLNEST_HOME"] = home_.path();
  options_.environment["TZ"] = "UTC";
  options_.workingDirectory = workDir_.path();
  start(settings.waitForPort);
}

ServerProcess::~ServerProcess() {
  // A server that has already ended is not judged here, whatever its status.
  if (process_->wait(std::chrono::milliseconds(0))) return;
  const std::optional<int> status = interrupt(stopWithin_);
  // An empty optional differs from 0 too, so this covers both a timeout and a bad status.
  if (status != 0) {
    ADD_FAILURE() << "the server, interrupted at the end of the test, "
                  << (status ? "exited with status " + std::to_string(*status) : std::string("did not exit"))
                  << "; its standard error:\n"
                  << log();
  }
}

void ServerProcess::start(bool waitForPort) {
  // The new process starts before the old object is destroyed, so the old server must have ended
  // by then to free the port.
  process_ = std::make_unique<ChildProcess>(options_);
  ready_ = waitForPort && WaitForPort(port_, std::chrono::seconds(20));
}

std::optional<int> ServerProcess::interrupt(std::chrono::milliseconds timeout) {
  process_->signal(SIGINT);
  return process_->wait(timeout);
}

bool ServerProcess::restart() {
  if (interrupt() != 0) return false;
  start(true);
  return ready_;
}

}  // namespace testing_support
