#pragma once

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

namespace testing_support {

// Asks the condition again and again until it holds or the time is up; true when it held.
template <class Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds within,
               std::chrono::milliseconds pause = std::chrono::milliseconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
  }
  return true;
}

// Waits until a server whose listenAndServe runs as `serving` listens. Throws, failing the test, when
// it ended instead (with its error) or does not listen within 10 s (then it is shut down).
template <class Server, class Ended>
void WaitForListening(Server& server, std::future<Ended>& serving) {
  auto ended = [&serving] { return serving.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
  WaitUntil([&] { return server.port() != 0 || ended(); }, std::chrono::seconds(10), std::chrono::milliseconds(1));
  if (server.port() != 0) return;
  if (ended()) throw std::runtime_error("the server did not listen: " + serving.get().message());
  server.shutdown(std::chrono::seconds(0));
  throw std::runtime_error("the server is not listening after 10 s");
}

}  // namespace testing_support
