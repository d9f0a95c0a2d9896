// Memory of a server holding many idle kept-alive connections: forks a server process, opens N
// connections to it from this process, makes one request on each, and reads the server's resident
// set size before and after. Usage: http_idle_connections [N]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/server.hpp"

namespace {

// Lifts the soft descriptor limit to the hard one, which needs no privilege. Each connection takes
// one descriptor here and one in the server, so the default soft limit could end the run early.
void RaiseFileLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// Body of the forked child; it ends in _exit and never goes back into main. Port 0 lets the kernel
// pick a free port. Since listenAndServe occupies this thread, a second one polls port() until it
// is nonzero and sends the number through the pipe as raw bytes, which the parent reads into the
// same type.
[[noreturn]] void Serve(int readyFd) {
  platform::http::ServerOptions options;
  options.listenAddress = "127.0.0.1:0";
  options.handler = platform::http::Inline(
      [](platform::http::ResponseWriter& w, const platform::http::Request&) { (void)w.write("ok\n"); });
  platform::http::Server server(std::move(options));
  std::thread announce([&] {
    while (server.port() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::uint16_t port = server.port();
    (void)::write(readyFd, &port, sizeof port);
  });
  server.listenAndServe();
  announce.join();
  ::_exit(0);
}

// The field is given with its colon. stol skips the blanks after it and stops at the unit, so
// "VmRSS:   5120 kB" gives 5120. The result is -1 when no line starts with the field.
long ResidentKib(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::stol(line.substr(std::string(field).size()));
  }
  return -1;
}

int ConnectTo(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends one request and reads until the blank line and the whole body have arrived, however the
// bytes are split between recv calls. The connection stays open on success; a short send, an error
// or a close by the server gives false.
bool OneRequest(int fd) {
  static const std::string Request = "GET / HTTP/1.1\r\nHost: bench\r\n\r\n";
  if (::send(fd, Request.data(), Request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(Request.size())) return false;
  char buffer[512];
  std::string answer;
  while (answer.find("\r\n\r\nok\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t wanted = argc > 1 ? std::stoul(argv[1]) : 10000;
  // Must come before fork, since the child inherits the limit and needs it as much as this process
  // does.
  RaiseFileLimit();
  int ready[2];
  if (::pipe(ready) != 0) return 1;
  pid_t server = ::fork();
  if (server == 0) Serve(ready[1]);
  std::uint16_t port = 0;
  // Blocks until the child has sent its port, which is unknown before that.
  if (::read(ready[0], &port, sizeof port) != sizeof port) return 1;

  // One connection is served and closed before the first reading, so that what the server
  // allocates once, on its first request, is not charged to the idle connections.
  int warm = ConnectTo(port);
  OneRequest(warm);
  ::close(warm);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  long before = ResidentKib(server, "VmRSS:");

  std::vector<int> connections;
  for (std::size_t i = 0; i < wanted; ++i) {
    int fd = ConnectTo(port);
    // A failure ends the opening but not the measurement: the figures below use the number of
    // connections made, not the number wanted.
    if (fd < 0 || !OneRequest(fd)) {
      std::printf("stopped after %zu connections\n", i);
      break;
    }
    connections.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  long after = ResidentKib(server, "VmRSS:");
  // VmHWM is the highest resident size since the process began, so it also shows a peak that has
  // passed by the time of the second reading.
  long peak = ResidentKib(server, "VmHWM:");
  std::printf("idle connections: %zu\nserver RSS before: %ld KiB\nserver RSS with them: %ld KiB (peak %ld KiB)\n",
              connections.size(), before, after, peak);
  // With no connections there is nothing to divide by. Growth of 50000 KiB over 10000 connections
  // prints 5120 bytes each.
  if (!connections.empty()) {
    std::printf("per connection: %.0f bytes\n",
                static_cast<double>(after - before) * 1024.0 / static_cast<double>(connections.size()));
  }
  for (int fd : connections) ::close(fd);
  ::kill(server, SIGKILL);
  ::waitpid(server, nullptr, 0);
  return 0;
}
