// The server's life as a process: start-up failures, the interrupt and the graceful shutdown, a busy
// address, the read time-out, and silence on a clean run.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <memory>
#include <regex>
#include <thread>

#include "tests/support/loopback_connection.hpp"
#include "tests/support/server_process.hpp"
#include "tests/support/table_lock.hpp"
#include "tests/support/wait_until.hpp"

namespace {

using namespace std::chrono_literals;

// The start of a plain log line, such as "2024/03/05 07:08:09 ", which a JSON event, opening with
// a brace, cannot match.
const std::regex PlainLine(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");

TEST(Lifecycle, StartUpFailuresGiveThePlainFatalLineAndStatus1) {
  // Two separate directories, so that the message shows both places searched and their order: etc
  // under the home first, then the working directory.
  testing_support::TempDir home, cwd;
  // Has to run before the configuration is written below, since both runs share the same home.
  auto noConfig = testing_support::RunToEnd({.program = testing_support::BinaryDir() + "/bin/quillnest",
                                             .environment = {{"QUILLNEST_HOME", home.path()}},
                                             .workingDirectory = cwd.path()});
  EXPECT_EQ(noConfig.status, 1);
  EXPECT_TRUE(std::regex_search(noConfig.err, PlainLine)) << noConfig.err;
  EXPECT_NE(
      noConfig.err.find("Config File \"quillnest.toml\" Not Found in \"[" + home.path() + "/etc " + cwd.path() + "]\""),
      std::string::npos)
      << noConfig.err;
  EXPECT_EQ(std::count(noConfig.err.begin(), noConfig.err.end(), '\n'), 1);

  // The configuration is now found, so start-up gets as far as the database, where the connection
  // fails. connect_timeout limits the wait to about five seconds should the attempt hang.
  home.write("etc/quillnest.toml", "DBConnect = \"host=127.0.0.1 port=" + std::to_string(testing_support::FreePort()) +
                                       " user=nobody dbname=nothing connect_timeout=5\"\n");
  auto noDatabase = testing_support::RunToEnd({.program = testing_support::BinaryDir() + "/bin/quillnest",
                                               .environment = {{"QUILLNEST_HOME", home.path()}},
                                               .workingDirectory = cwd.path()});
  EXPECT_EQ(noDatabase.status, 1);
  EXPECT_TRUE(std::regex_search(noDatabase.err, PlainLine)) << noDatabase.err;
  // No brace means that the failure was not also reported as a JSON event.
  EXPECT_EQ(noDatabase.err.find("{"), std::string::npos) << noDatabase.err;
}

// A standard error open only for reading leaves the server no log: an abnormal end with status 2 (its
// report has nowhere to go).
TEST(Lifecycle, AStandardErrorThatCannotBeWrittenEndsStartUpWithStatus2) {
  testing_support::TestDatabase database;
  testing_support::TempDir home;
  home.write("etc/quillnest.toml", "DBConnect = \"" + database.dsn() + "\"\n");
  // The shell opens descriptor 2 for reading only, so every write to it fails. The argument after
  // the script becomes $0, and exec replaces the shell with the server, so the status is the
  // server's own.
  auto ended = testing_support::RunToEnd(
      {.program = "/bin/sh",
       .arguments = {"-c", R"(exec "$0" 2</dev/null)", testing_support::BinaryDir() + "/bin/quillnest"},
       .environment = {{"QUILLNEST_HOME", home.path()}},
       .workingDirectory = home.path()});
  EXPECT_EQ(ended.status, 2) << ended.err;
}

TEST(Lifecycle, ACleanRunLogsNothingAndTheInterruptEndsItWithStatus0) {
  testing_support::TestDatabase database;
  testing_support::ServerProcess server({.dsn = database.dsn()});
  ASSERT_TRUE(server.ready()) << server.log();
  // Pages, an unknown path and an asset; only the arrival of an answer is checked here, since the
  // subject is the log.
  for (const char* target : {"/", "/page?id=1", "/about", "/nothing", "/assets/css/pico.min.css"}) {
    ASSERT_TRUE(server.get(target)) << target;
  }
  EXPECT_EQ(server.interrupt(), 0) << server.log();
  // Read after the process has ended, so that anything written during shutdown counts too.
  EXPECT_EQ(server.log(), "");
}

using testing_support::TableLock;

TEST(Lifecycle, ShutdownWaitsForARequestInProgressWithinExitWait) {
  testing_support::TestDatabase database;
  testing_support::ServerProcess server({.dsn = database.dsn(), .exitWait = 10});
  ASSERT_TRUE(server.ready()) << server.log();
  // The lock makes the listing's query wait in the database, which keeps the request in progress
  // for as long as the test needs.
  TableLock lock(database.dsn());
  ASSERT_TRUE(lock.held());
  // Sent from another thread, because the call does not return until the lock is released.
  auto slow = std::async(std::launch::async, [&] { return server.get("/page?id=1"); });
  // Without this wait the signal could arrive before the request did, and the test would show
  // nothing about requests in progress.
  ASSERT_TRUE(lock.waitForWaiter(10s)) << "the request never reached the database";
  server.process().signal(SIGINT);
  // The listening socket has to close while the old request is still running, so new connections
  // are refused before the process ends.
  EXPECT_TRUE(
      testing_support::WaitUntil([&] { return !testing_support::LoopbackConnection(server.port()).connected(); }, 10s))
      << "still accepting during shutdown";
  // An empty result means the process was still running after 300 ms; with the lock held, only the
  // pending request keeps it alive.
  EXPECT_FALSE(server.process().wait(300ms)) << "exited before the request ended";
  // Lets the query finish well within the ten seconds of exitWait, so the client gets its full
  // answer and the exit status is 0.
  lock.release();
  auto response = slow.get();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(server.process().wait(10s), 0) << server.log();
}

TEST(Lifecycle, ExitWaitZeroCutsARequestInProgressOff) {
  testing_support::TestDatabase database;
  testing_support::ServerProcess server({.dsn = database.dsn(), .exitWait = 0});
  ASSERT_TRUE(server.ready()) << server.log();
  TableLock lock(database.dsn());
  ASSERT_TRUE(lock.held());
  auto slow = std::async(std::launch::async, [&] { return server.get("/page?id=1"); });
  ASSERT_TRUE(lock.waitForWaiter(10s)) << "the request never reached the database";
  // The lock is still held, so the request cannot finish by itself: an exit within five seconds
  // shows that the server did not wait for it. Being cut off still counts as a clean end, status
  // 0.
  EXPECT_EQ(server.interrupt(5s), 0) << server.log();
  EXPECT_FALSE(slow.get()) << "the cut-off request still got an answer";
  // Released only after the client's result is known; any earlier and the query could have
  // completed and been answered.
  lock.release();
}

// Start-up is over once the server's main thread waits for the interrupt, after it has started serving.
bool WaitsForTheInterrupt(pid_t pid) {
  // The first field is the number of the system call in which the main thread is blocked. A
  // running thread shows the word "running" instead, so the extraction fails and the result is
  // false, as it is when the file cannot be read.
  std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  return syscall >> number && number == SYS_rt_sigtimedwait;
}

TEST(Lifecycle, ABusyAddressKeepsTheProcessUpAndIsLoggedOnlyAtDebug) {
  // Binds port 0, lets the kernel choose a free port and reads it back with getsockname. The
  // socket keeps listening until the end of the test, so every server started below finds the
  // address taken.
  int busy = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(busy, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(busy, reinterpret_cast<sockaddr*>(&address), &length);
  std::string listen = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  testing_support::TestDatabase database;
  // "DEBUG" is expected to be as silent as "info": only the lower-case spelling turns debug events
  // on.
  for (std::string level : {"debug", "info", "DEBUG"}) {
    // The server never gets this port, so waiting for it would say nothing about the server; the
    // wait for the interrupt below takes its place.
    testing_support::ServerProcess server(
        {.dsn = database.dsn(), .logLevel = level, .listenAddr = listen, .waitForPort = false});
    ASSERT_TRUE(testing_support::WaitUntil([&] { return WaitsForTheInterrupt(server.process().pid()); }, 20s))
        << level << ": never started serving\n"
        << server.log();
    if (level == "debug") {
      // The event may be written after the main thread has begun to wait, so the log is polled
      // until it ends with a complete line.
      EXPECT_TRUE(testing_support::WaitUntil([&] { return server.log().ends_with("\n"); }, 10s)) << "nothing logged";
      std::string log = server.log();
      // regex_match has to cover the whole log, so a second event would fail the test as well.
      EXPECT_TRUE(std::regex_match(
          log,
          std::regex(
              R"(\{"level":"debug","timestamp":"[^"]+","caller":"[^"]+","msg":"quillnest server exited on error","pid":\d+,"error":"[^"]+"\}\n)")))
          << log;
    }
    // Besides showing that the process stays up, these 300 ms give a late event time to appear
    // before the log is checked for silence.
    EXPECT_FALSE(server.process().wait(300ms)) << level << ": ended";
    if (level != "debug") {
      EXPECT_EQ(server.log(), "") << level;
    }
    EXPECT_EQ(server.interrupt(), 0) << level << "\n" << server.log();
  }
  ::close(busy);
}

TEST(Lifecycle, AClientThatSendsItsHeadersSlowlyIsCutOffWhileOthersAreServed) {
  testing_support::TestDatabase database;
  testing_support::ServerProcess server({.dsn = database.dsn()});
  ASSERT_TRUE(server.ready()) << server.log();
  // Leaves the last header open, with no blank line after it, so the server never sees the end of
  // the headers.
  const std::string request = "GET /about HTTP/1.1\r\nHost: x\r\nX-Slow: ";
  // Tells the test that the first byte is out, so that the other request really runs beside the
  // slow one.
  std::promise<void> begun;
  auto slow = std::async(std::launch::async, [&] {
    testing_support::LoopbackConnection client(server.port());
    auto start = std::chrono::steady_clock::now();
    // One byte every 250 ms: the whole request never arrives within the read time-out.
    for (std::size_t i = 0; i < 40 && std::chrono::steady_clock::now() - start < 9s; ++i) {
      // A send can still succeed just after the server has closed its side and fail only on a
      // later byte, so the measured time may run slightly past the actual cut-off.
      if (!client.send(std::string(1, i < request.size() ? request[i] : 'x'))) break;
      // Only for the first byte, since setting a promise twice throws.
      if (i == 0) begun.set_value();
      std::this_thread::sleep_for(250ms);
    }
    return std::chrono::steady_clock::now() - start;
  });
  ASSERT_EQ(begun.get_future().wait_for(10s), std::future_status::ready) << "the slow client never sent";
  auto other = server.get("/about");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 200);
  auto elapsed = slow.get();
  // Nine seconds or more means the loop ran to its own limit. The lower bound of four seconds
  // catches a server that drops slow clients too early.
  EXPECT_LT(elapsed, 9s) << "the slow client was never cut off";
  EXPECT_GE(elapsed, 4s);
  EXPECT_EQ(server.interrupt(), 0) << server.log();
}

}  // namespace
