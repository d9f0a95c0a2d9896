// Clients that never end a line the server has to hold whole: a chunk-size line with an endless
// extension, or an endless trailer section. Each must be answered and closed once it passes the
// header limit, and the server's memory must stay within its limits meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/detail/request_parser.hpp"
#include "platform/http/server.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/loopback_connection.hpp"
#include "tests/support/loopback_server.hpp"

namespace {

using namespace std::chrono_literals;

// A value of /proc/self/status in KiB: "VmRSS" or "VmHWM" (the peak).
std::size_t StatusKib(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == key + ":") {
      std::size_t kib = 0;
      status >> kib;
      return kib;
    }
  }
  return 0;
}

// Makes VmHWM start again from the present size.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Sends the head, then the block over and over (at most 64 MiB in all) while reading the answer,
// until the server closes the connection.
std::string Flood(int port, const std::string& head, const std::string& block) {
  testing_support::LoopbackConnection connection(port);
  std::thread sender([&] {
    if (!connection.send(head)) return;
    for (std::size_t sent = 0; sent < 64 * 1024 * 1024 && connection.send(block); sent += block.size()) {
    }
  });
  std::string answer;
  bool closed = connection.readUntilClosed(20s, &answer);
  sender.join();
  return closed ? answer : "not closed";
}

TEST(EndlessLines, AreRefusedWith431AndTheCloseWhileTheServerStaysSmall) {
  testing_support::LoopbackServer server(
      [](platform::http::ResponseWriter& w, const platform::http::Request&) { (void)w.write("ok"); });
  const std::string head = "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string block(64 * 1024, 'b');
  const std::string starts[] = {"1;a=", "1\r\na\r\n0\r\nX-Trailer: "};
  ResetPeak();
  const std::size_t before = StatusKib("VmRSS");

  std::vector<std::future<std::string>> clients;
  for (int i = 0; i < 8; ++i) {
    clients.push_back(std::async(std::launch::async, Flood, server.port(), head + starts[i % 2], block));
  }
  for (auto& client : clients) {
    std::string answer = client.get();
    auto responses = testing_support::ParseResponses(answer);
    ASSERT_EQ(responses.size(), 1u) << answer.substr(0, 100);
    EXPECT_EQ(responses[0].status, 431);
    EXPECT_EQ(responses[0].header("Connection"), "close");
  }
  // Each connection may hold its header limit, its read buffer and the parser's copy: about 11 MiB grew
  // for the eight here, where the floods held hundreds of MiB before chunk lines and trailers were bounded.
  const std::size_t grownKib = StatusKib("VmHWM") - before;
  EXPECT_LT(grownKib, 8 * 4 * platform::http::detail::RequestParser::HeaderLimit / 1024) << grownKib << " KiB";
}

}  // namespace
