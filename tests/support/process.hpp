#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// A child process started from a program path with arguments, extra environment variables and a
// working directory; its standard output and error go to files that the test can read.
class ChildProcess {
 public:
  struct Options {
    std::string program;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;  // added to (or replacing) the test's own
    std::vector<std::string> unset;                  // removed from the environment
    std::string workingDirectory;                    // empty: the test's own
  };

  explicit ChildProcess(Options options);
  ~ChildProcess();  // kills the process if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const noexcept { return pid_; }
  void signal(int signo) const;
  // The exit status (or 128 + signal number), or nothing when it has not ended within the timeout.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  std::string standardOutput() const;
  std::string standardError() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string outPath_;
  std::string errPath_;
};

// Runs a program to its end (at most a minute) and returns its status and output.
struct Completed {
  int status = -1;
  std::string out;
  std::string err;
};
Completed RunToEnd(ChildProcess::Options options);

// A fresh empty directory under /tmp, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const noexcept { return path_; }
  // Writes a file below the directory, creating its parent directories.
  std::string write(const std::string& relative, const std::string& content) const;

 private:
  std::string path_;
};

// A loopback TCP port that was free a moment ago.
int FreePort();

}  // namespace testing_support
