/*
 * Runs programs as child processes and gives tests temporary directories and free ports. A child
 * writes its output to two files under /tmp, so it cannot stall on a full pipe and the output can
 * be read while it runs. Its exit status is collected once and kept, and the destructor kills a
 * child whose status was not collected, then deletes the files.
 */
#include "tests/support/process.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_support {

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Removals come before additions, so a name in both unset and environment ends up set. The map
// leaves one entry for each name.
std::vector<std::string> ChildEnvironment(const ChildProcess::Options& options) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    auto eq = text.find('=');
    // Split at the first equals sign, as a value may contain more of them.
    if (eq != std::string::npos) merged[text.substr(0, eq)] = text.substr(eq + 1);
  }
  for (const auto& name : options.unset) merged.erase(name);
  for (const auto& [name, value] : options.environment) merged[name] = value;
  std::vector<std::string> result;
  for (const auto& [name, value] : merged) result.push_back(name + "=" + value);
  return result;
}

// Follows the shell's convention for a child ended by a signal: SIGKILL, number 9, gives 137.
int DecodeStatus(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

}  // namespace

ChildProcess::ChildProcess(Options options) {
  static int counter = 0;
  // The process id keeps test programs that run side by side apart, and the counter the children
  // of one program.
  std::string base = "/tmp/quillnest-child-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  outPath_ = base + ".out";
  errPath_ = base + ".err";

  // The arguments and environment are built before the fork: in a process with threads, the child
  // may make only async-signal-safe calls until exec, and allocating memory is not one. The
  // pointer arrays point into these strings, which must stay unchanged until then.
  std::vector<std::string> env = ChildEnvironment(options);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {options.program};
  args.insert(args.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Close-on-exec drops these descriptors in the new program; the copies that dup2 makes as 1 and
  // 2 do not carry the flag and stay open.
  int out = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out, 1);
    ::dup2(err, 2);
    int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    // Blocked and ignored signals survive exec, so the mask is cleared and both handlers reset;
    // otherwise a child could inherit a setting under which SIGINT does nothing.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    // A failed chdir shows as status 126 and a failed exec as 127. _exit skips the exit handlers
    // and the buffered output copied from the parent.
    if (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out);
  ::close(err);
  // No object is left with a pid of -1, which kill would take as every process it may signal.
  if (pid_ < 0) throw std::runtime_error("fork failed");
}

ChildProcess::~ChildProcess() {
  // Once the status is collected the system may reuse the pid, so only an uncollected child is
  // killed; the wait then keeps it from staying a zombie.
  if (!status_) {
    ::kill(pid_, SIGKILL);
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
  }
  ::unlink(outPath_.c_str());
  ::unlink(errPath_.c_str());
}

void ChildProcess::signal(int signo) const { ::kill(pid_, signo); }

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    int raw = 0;
    pid_t done = ::waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      status_ = DecodeStatus(raw);
      break;
    }
    // Tested after waitpid, so even a timeout of zero looks once.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

std::string ChildProcess::standardOutput() const { return ReadFile(outPath_); }
std::string ChildProcess::standardError() const { return ReadFile(errPath_); }

Completed RunToEnd(ChildProcess::Options options) {
  ChildProcess child(std::move(options));
  Completed result;
  auto status = child.wait(std::chrono::seconds(60));
  // A child still running after 60 seconds gives -1 and the output so far; it is killed when child
  // goes out of scope.
  result.status = status.value_or(-1);
  result.out = child.standardOutput();
  result.err = child.standardError();
  return result;
}

TempDir::TempDir() {
  // A writable array, because mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/quillnest-test.XXXXXX";
  char* made = ::mkdtemp(pattern);
  if (made == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = made;
}

TempDir::~TempDir() {
  // With an error code remove_all reports failures there instead of throwing, which in a
  // destructor would end the program.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& relative, const std::string& content) const {
  std::filesystem::path full = std::filesystem::path(path_) / relative;
  std::filesystem::create_directories(full.parent_path());
  // The unnamed stream closes at the end of the statement, so the content is written out before
  // the path is returned.
  std::ofstream(full, std::ios::binary) << content;
  return full.string();
}

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the kernel to choose; getsockname reads the choice back, and the close leaves the
  // port for the caller to bind.
  address.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace testing_support
