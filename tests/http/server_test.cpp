/*
 * Runs a server on a loopback port and talks to it over sockets, so that framing, the order of
 * answers and the closing of connections are judged as a client sees them. A test wraps a handler,
 * and options where limits or diagnostics matter, in a LoopbackServer. It then sends raw bytes or
 * a single request, or holds a connection open itself, and parses what comes back. State shared
 * with a handler is passed through promises, futures, an atomic counter or the locked NotedLines.
 * Such state is declared before the server, so it is destroyed after it.
 */
#include "platform/http/server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/http_client.hpp"
#include "tests/support/loopback_connection.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/process.hpp"
#include "tests/support/wait_until.hpp"

namespace {

using namespace std::chrono_literals;
using platform::http::Request;
using platform::http::ResponseWriter;
using platform::http::Server;
using platform::http::ServerOptions;
using testing_support::LoopbackServer;
using testing_support::ParseResponses;
using testing_support::RawExchange;

using Client = testing_support::LoopbackConnection;

// The server's diagnostics as they arrive from its I/O threads. Outlives the server it is handed to.
class NotedLines {
 public:
  // The returned function keeps a pointer to this object. It copies the line into a string,
  // because the view need not stay valid after the call.
  platform::http::DiagnosticSink sink() {
    return [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    };
  }
  // Returns a copy made under the lock, so a test can compare it while the server may still be
  // adding lines.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  // Mutable so that the const lines() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

ServerOptions NotingTo(NotedLines& noted) {
  ServerOptions options;
  options.diagnostics = noted.sink();
  return options;
}

// The extra text must be whole header lines, each with its own CRLF; the CRLF added last is the
// blank line that ends the head.
std::string Get(const std::string& target, const std::string& extra = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: t\r\n" + extra + "\r\n";
}

// Puts path and body into the answer, so a test can tell which request an answer belongs to and
// whether the body was read whole.
void EchoPath(ResponseWriter& w, const Request& r) { (void)w.write("path=" + r.path + " body=" + r.body); }

TEST(Server, AnswersPipelinedRequestsInOrderOnOneConnection) {
  LoopbackServer server([](ResponseWriter& w, const Request& r) {
    // The first request takes longest, so answers sent as they finish would come out of order.
    if (r.path == "/1") std::this_thread::sleep_for(50ms);
    EchoPath(w, r);
  });
  // All three requests go out as one block of bytes, so the later ones are already waiting while
  // the first handler sleeps.
  std::string raw =
      RawExchange(server.port(), Get("/1") + "POST /2 HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\nabc" +
                                     Get("/3", "Connection: close\r\n"));
  auto responses = ParseResponses(raw);
  ASSERT_EQ(responses.size(), 3u) << raw;
  EXPECT_EQ(responses[0].body, "path=/1 body=");
  EXPECT_EQ(responses[1].body, "path=/2 body=abc");
  EXPECT_EQ(responses[2].body, "path=/3 body=");
  // HTTP/1.1 connections persist by default, so the header is left out until the answer after
  // which the connection closes.
  EXPECT_EQ(responses[0].header("Connection"), std::nullopt);
  EXPECT_EQ(responses[2].header("Connection"), "close");
  for (const auto& response : responses) {
    EXPECT_EQ(response.status, 200);
    EXPECT_THAT(response.header("Date").value_or(""), testing::EndsWith(" GMT"));
  }
}

TEST(Server, FramesTheBodyByWhatIsKnownWhenTheHeadersGoOut) {
  // writeStatic gets a view, so the bytes live in static storage and outlast whatever the server
  // still has to send.
  static const std::string Static(100000, 's');
  LoopbackServer server([](ResponseWriter& w, const Request& r) {
    std::size_t size = std::stoul(r.queryValue("n"));
    if (r.queryValue("static") == "1") {
      (void)w.writeStatic(std::string_view(Static).substr(0, size));
      return;
    }
    // Pieces of 1000 bytes, the last one shorter if need be. With n=0 there is no write at all,
    // and the answer still declares a length of 0.
    for (std::size_t i = 0; i < size; i += 1000) (void)w.write(std::string(std::min<std::size_t>(1000, size - i), 'x'));
  });
  // The size is known when the handler ends before the head has gone out, as with 3000 bytes. At
  // 50000 the head has to leave earlier: HTTP/1.1 then uses chunks, while HTTP/1.0, which has
  // none, marks the end by closing. The static body is handed over in one call, so even 100000
  // bytes get an exact length.
  struct Case {
    std::string target;
    std::string version;
    std::size_t size;
    const char* contentLength;  // nullptr: none
    const char* transferEncoding;
  } cases[] = {
      {"/?n=0", "1.1", 0, "0", nullptr},
      {"/?n=3000", "1.1", 3000, "3000", nullptr},
      {"/?n=50000", "1.1", 50000, nullptr, "chunked"},
      {"/?n=50000", "1.0", 50000, nullptr, nullptr},
      {"/?n=100000&static=1", "1.1", 100000, "100000", nullptr},
  };
  for (const auto& c : cases) {
    std::string raw = RawExchange(
        server.port(), "GET " + c.target + " HTTP/" + c.version + "\r\nHost: t\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(raw.starts_with("HTTP/" + c.version + " 200 OK\r\n")) << raw.substr(0, 40);
    auto responses = ParseResponses(raw);
    ASSERT_EQ(responses.size(), 1u) << c.target;
    const auto& response = responses[0];
    EXPECT_EQ(response.header("Content-Length"),
              c.contentLength ? std::optional<std::string>(c.contentLength) : std::nullopt)
        << c.target;
    EXPECT_EQ(response.header("Transfer-Encoding"),
              c.transferEncoding ? std::optional<std::string>(c.transferEncoding) : std::nullopt)
        << c.target;
    EXPECT_EQ(response.body.size(), c.size) << c.target << " " << c.version;
    EXPECT_TRUE(response.header("Date").has_value());
  }
}

TEST(Server, HttpOneZeroIsAnsweredAsSuchAndKeptAliveOnlyWhenAsked) {
  LoopbackServer server(EchoPath);
  // The first request asks to keep the connection and the second does not, so the server closes
  // after /b and /c stays unanswered: two answers for three requests.
  std::string raw = RawExchange(
      server.port(), "GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /b HTTP/1.0\r\n\r\nGET /c HTTP/1.0\r\n\r\n");
  auto responses = ParseResponses(raw);
  ASSERT_EQ(responses.size(), 2u) << raw;
  EXPECT_TRUE(raw.starts_with("HTTP/1.0 200 OK\r\n"));
  EXPECT_EQ(responses[0].header("Connection"), "keep-alive");
  EXPECT_EQ(responses[1].body, "path=/b body=");
}

TEST(Server, HeadRunsTheHandlerAndSendsTheHeadersWithoutTheBody) {
  std::atomic<int> runs{0};
  LoopbackServer server([&](ResponseWriter& w, const Request& r) {
    ++runs;
    // Must be at least 6, the length of "<html>"; anything less would wrap around in the
    // subtraction below. For n=10 the body is "<html>" and four x.
    std::size_t size = std::stoul(r.queryValue("n"));
    (void)w.write("<html>" + std::string(size - 6, 'x'));
  });
  // Both sizes must be announced exactly, although the body itself is never sent.
  for (std::size_t size : {100u, 30000u}) {
    std::string n = std::to_string(size);
    std::string raw = RawExchange(
        server.port(), "HEAD /?n=" + n + " HTTP/1.1\r\nHost: t\r\n\r\n" + Get("/?n=10", "Connection: close\r\n"));
    // The flags mark the first answer as one to HEAD. If the server did send its body, those bytes
    // would stand where the second answer should begin.
    auto responses = ParseResponses(raw, {true, false});
    ASSERT_EQ(responses.size(), 2u) << raw;
    EXPECT_EQ(responses[0].header("Content-Length"), n);
    EXPECT_EQ(responses[0].header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(responses[0].body, "");
    EXPECT_EQ(responses[1].body, "<html>xxxx");
  }
  // Two sizes with one HEAD and one GET each.
  EXPECT_EQ(runs, 4);
}

TEST(Server, TakesTheContentTypeFromTheFirstBytesUnlessTheHandlerSetOne) {
  LoopbackServer server([](ResponseWriter& w, const Request& r) {
    if (r.path == "/set") w.header().set("Content-Type", "text/css; charset=utf-8");
    // Without a single body byte there is nothing to judge the type by, so the answer carries no
    // Content-Type.
    if (r.path == "/empty") return;
    (void)w.write("\n<!DOCTYPE html>\n<title>x</title>");
  });
  struct Case {
    const char* path;
    std::optional<std::string> type;
  } cases[] = {{"/", "text/html; charset=utf-8"}, {"/set", "text/css; charset=utf-8"}, {"/empty", std::nullopt}};
  for (const auto& c : cases) {
    auto response = testing_support::Request(server.port(), "GET", c.path);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->header("Content-Type"), c.type) << c.path;
  }
}

TEST(Server, KeepsTheFirstStatusAndNotesALaterOne) {
  NotedLines noted;
  LoopbackServer server(
      [](ResponseWriter& w, const Request& r) {
        // Two ways to fix the status: the first body byte settles it at 200, an explicit call at
        // 404. The 500 comes too late in both, and the "page" after it is still sent.
        if (r.path == "/written")
          (void)w.write("partial ");
        else
          w.writeStatus(404);
        w.writeStatus(500);
        (void)w.write("page");
      },
      NotingTo(noted));
  auto written = testing_support::Request(server.port(), "GET", "/written");
  auto set = testing_support::Request(server.port(), "GET", "/set");
  ASSERT_TRUE(written && set);
  EXPECT_EQ(written->status, 200);
  EXPECT_EQ(written->body, "partial page");
  EXPECT_EQ(set->status, 404);
  // Exactly two lines in this order, since the second request starts after the first is answered.
  // The client's port differs from run to run, hence the patterns.
  EXPECT_THAT(noted.lines(),
              testing::ElementsAre(
                  testing::MatchesRegex("http: superfluous status write on GET /written from 127.0.0.1:[0-9]+: 500 "
                                        "ignored, 200 stays"),
                  testing::MatchesRegex("http: superfluous status write on GET /set from 127.0.0.1:[0-9]+: 500 "
                                        "ignored, 404 stays")));
}

TEST(Server, AnswersBrokenRequestsWithPlainErrorsAndCloses) {
  LoopbackServer server(EchoPath);
  // The first case has a valid request behind the broken one; it must stay unanswered, because
  // after a parse error the server cannot tell where the next request begins. The second lacks the
  // Host field that HTTP/1.1 requires. The header value in the third is 1048586 bytes, ten more
  // than 1 MiB. The last body, at 300000 bytes, exceeds what the server accepts.
  struct Case {
    std::string request;
    int status;
  } cases[] = {
      {"BROKEN\r\n\r\n" + Get("/never"), 400},
      {"GET / HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: t\r\nX: " + std::string(1024 * 1024 + 10, 'a') + "\r\n\r\n", 431},
      {"POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 300000\r\n\r\n" + std::string(300000, 'b'), 413},
  };
  for (const auto& c : cases) {
    auto responses = ParseResponses(RawExchange(server.port(), c.request));
    // One answer for each case, even where more bytes followed the fault.
    ASSERT_EQ(responses.size(), 1u) << c.status;
    EXPECT_EQ(responses[0].status, c.status);
    EXPECT_EQ(responses[0].header("Connection"), "close");
    EXPECT_EQ(responses[0].header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_TRUE(responses[0].header("Date").has_value());
  }
}

TEST(Server, ReadsABodyUpToTheLimitAndKeepsTheConnection) {
  LoopbackServer server([](ResponseWriter& w, const Request& r) { (void)w.write(std::to_string(r.body.size())); });
  // 262144 bytes are still accepted, while the 300000 of the test above are refused with 413.
  std::string body(256 * 1024, 'b');
  // The chunked request comes right behind the large body, so one byte too many or too few read
  // from the first would spoil the second. Its chunk of 3 bytes and the closing empty chunk must
  // arrive as "abc".
  std::string raw =
      RawExchange(server.port(), "POST /x HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(body.size()) +
                                     "\r\n\r\n" + body +
                                     "POST /y HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\nConnection: "
                                     "close\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
  auto responses = ParseResponses(raw);
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(responses[0].body, std::to_string(body.size()));
  EXPECT_EQ(responses[1].body, "3");

  Client waiting(server.port());
  // Sends the head alone and holds the body back, as a client does that waits for permission.
  ASSERT_TRUE(waiting.send(
      "POST / HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 4\r\nConnection: close\r\n\r\n"));
  // The interim answer is exactly 25 bytes long, so this read takes nothing from the final one,
  // which cannot be there before the body is sent.
  EXPECT_EQ(waiting.readSome(25), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(waiting.send("body"));
  std::string rest;
  EXPECT_TRUE(waiting.readUntilClosed(5s, &rest));
  auto answer = ParseResponses(rest);
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].body, "4");
}

TEST(Server, ClosesConnectionsThatAreSlowToSendOrIdle) {
  ServerOptions options;
  options.readTimeout = 200ms;
  options.idleTimeout = 300ms;
  LoopbackServer server(EchoPath, options);

  Client slow(server.port());
  // The head breaks off in the middle of a field, so the read time-out applies. The connection is
  // closed without an answer.
  ASSERT_TRUE(slow.send("GET / HTTP/1.1\r\nHost:"));
  std::string nothing;
  EXPECT_TRUE(slow.readUntilClosed(3s, &nothing));
  EXPECT_EQ(nothing, "");

  Client idle(server.port());
  ASSERT_TRUE(idle.send(Get("/a")));
  std::string answered;
  // Taken after the request was sent, so the server may have begun to count slightly earlier. The
  // check below therefore asks for 250 ms and not the full 300.
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(idle.readUntilClosed(3s, &answered));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  ASSERT_EQ(ParseResponses(answered).size(), 1u);
}

// A client that stops reading holds its connection no longer than the write time-out allows.
TEST(Server, CutsOffAnAnswerThatTheClientStopsReadingAtTheWriteTimeout) {
  // Set once, by the /big handler when a write or flush fails. The handler returns at once after
  // that, as a second set_value would throw.
  std::promise<std::chrono::steady_clock::time_point> cutOff;
  ServerOptions options;
  options.writeTimeout = 300ms;
  LoopbackServer server(
      [&](ResponseWriter& w, const Request& r) -> boost::asio::awaitable<void> {
        if (r.path != "/big") co_return EchoPath(w, r);
        // Far more than the socket buffers take while nobody reads.
        std::string block(64 * 1024, 'z');
        // At most 10000 blocks of 64 KiB, 655360000 bytes, so the loop ends even if no write ever
        // fails.
        for (int i = 0; i < 10000; ++i) {
          bool written = w.write(block).has_value();
          // A write may do no more than fill the buffer. The flush waits until the bytes are
          // handed on, and that is where a client that does not read holds the handler up.
          if (written) written = (co_await w.flush()).has_value();
          if (!written) co_return cutOff.set_value(std::chrono::steady_clock::now());
        }
      },
      options);
  Client stalled(server.port());
  // Taken before the request leaves, so the measured time cannot come out shorter than the
  // time-out.
  auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(stalled.send(Get("/big")));
  auto cut = cutOff.get_future();
  // Without a limit on the wait, a server that never cuts the answer off would hang the test
  // instead of failing it.
  ASSERT_EQ(cut.wait_for(10s), std::future_status::ready) << "the answer was never cut off";
  EXPECT_GE(cut.get() - sent, 300ms);
  std::string received;
  EXPECT_TRUE(stalled.readUntilClosed(10s, &received)) << "the connection was left open";
  EXPECT_LT(received.size(), 10000u * 64 * 1024);
  // The stalled client must not have cost the server its ability to answer others.
  auto other = testing_support::Request(server.port(), "GET", "/other");
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->body, "path=/other body=");
}

TEST(Server, AbortedRequestGetsNothingAndIsNoted) {
  NotedLines noted;
  LoopbackServer server(
      [](ResponseWriter& w, const Request& r) {
        // An exception that leaves the handler counts as an abort: the client gets nothing, and
        // the text of the exception ends up in the diagnostics.
        if (r.path == "/throw") throw std::runtime_error("boom");
        if (r.path == "/ok") return EchoPath(w, r);
        (void)w.write("lost");
        // The write before this one was taken but is still held back, so the abort can drop it.
        // The client sees the connection close without a byte.
        w.abortRequest("template set failed");
        (void)w.write("also lost");
      },
      NotingTo(noted));
  EXPECT_EQ(RawExchange(server.port(), Get("/")), "");
  EXPECT_EQ(RawExchange(server.port(), Get("/throw")), "");
  // The server goes on after both aborts, and a request that succeeds adds no line to the two
  // expected below.
  EXPECT_TRUE(testing_support::Request(server.port(), "GET", "/ok").has_value());
  EXPECT_THAT(
      noted.lines(),
      testing::ElementsAre(
          testing::MatchesRegex("http: request aborted \\(GET / from 127.0.0.1:[0-9]+\\): template set failed"),
          testing::MatchesRegex("http: request aborted \\(GET /throw from 127.0.0.1:[0-9]+\\): handler failed: boom")));
}

TEST(Server, SurvivesAClientThatLeavesMidAnswer) {
  // Given a value on both ways out of the loop, true on the first failure and false after all
  // blocks, so the wait below also ends when no write fails.
  std::promise<bool> writeFailed;
  LoopbackServer server([&](ResponseWriter& w, const Request& r) -> boost::asio::awaitable<void> {
    if (r.path != "/big") co_return EchoPath(w, r);
    std::string block(64 * 1024, 'z');
    for (int i = 0; i < 10000; ++i) {
      bool written = w.write(block).has_value();
      if (written) written = (co_await w.flush()).has_value();
      if (!written) co_return writeFailed.set_value(true);
    }
    writeFailed.set_value(false);
  });
  {
    // The client lives in this block alone. It reads part of the answer and is destroyed with the
    // rest still on its way.
    Client leaving(server.port());
    ASSERT_TRUE(leaving.send(Get("/big")));
    leaving.readSome(100000);
  }
  auto failed = writeFailed.get_future();
  ASSERT_EQ(failed.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(failed.get());
  auto response = testing_support::Request(server.port(), "GET", "/after");
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->body, "path=/after body=");
}

TEST(Server, ShutdownWaitsForTheRequestInProgress) {
  std::promise<void> started;
  LoopbackServer server([&](ResponseWriter& w, const Request&) {
    // The handler may run once at most, since a second set_value would throw. The request sent
    // after the shutdown must therefore not reach it.
    started.set_value();
    std::this_thread::sleep_for(300ms);
    (void)w.write("finished");
  });
  Client idle(server.port());  // connected, no request yet: closed by the shutdown
  std::string raw;
  // The exchange blocks until the answer is complete, so it needs a thread of its own. The string
  // is read after the join, when that thread can no longer write to it.
  std::jthread client([&] { raw = RawExchange(server.port(), Get("/")); });
  // Makes sure that the shutdown falls into the 300 ms during which the handler sleeps, and not
  // before the request has arrived.
  ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready) << "the request never reached the handler";
  server.server().shutdown(10s);
  client.join();
  auto responses = ParseResponses(raw);
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].body, "finished");
  // The client did not ask for this; the server announces the close because it is shutting down.
  EXPECT_EQ(responses[0].header("Connection"), "close");
  EXPECT_TRUE(idle.readUntilClosed(1s));
  EXPECT_EQ(server.waitForEnd().message(), "http: server closed");
  EXPECT_EQ(RawExchange(server.port(), Get("/")), "");
}

TEST(Server, ShutdownGivesUpAtTheDeadline) {
  std::promise<void> started;
  // Keeps the handler blocked for as long as the test wants, so the request cannot finish within
  // the 100 ms given to the shutdown.
  std::promise<void> release;
  auto released = release.get_future().share();
  LoopbackServer server([&](ResponseWriter& w, const Request&) {
    started.set_value();
    released.wait();
    (void)w.write("late");
  });
  std::jthread client([&] { RawExchange(server.port(), Get("/")); });
  ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready) << "the request never reached the handler";
  auto begin = std::chrono::steady_clock::now();
  server.server().shutdown(100ms);
  // A wide margin over the 100 ms deadline, for slow machines; what counts is that the call
  // returns while the handler is still blocked.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  // Has to come before the join: the client waits for the handler, and the handler waits for this.
  release.set_value();
  client.join();
}

TEST(Server, ListenAndServeReportsWhyItCannotListen) {
  // Port 0 lets the system pick a free port. The call blocks while it serves, so it runs on
  // another thread, and the number can be asked for once the server listens.
  Server first(ServerOptions{.listenAddress = "127.0.0.1:0", .handler = platform::http::Inline(EchoPath)});
  auto serving = std::async(std::launch::async, [&] { return first.listenAndServe(); });
  testing_support::WaitForListening(first, serving);
  std::string taken = "127.0.0.1:" + std::to_string(first.port());

  struct Case {
    std::string address;
    std::string error;
  } cases[] = {
      {taken, "listen tcp " + taken + ": bind: address already in use"},
      {"127.0.0.1", "listen tcp 127.0.0.1: address 127.0.0.1: missing port in address"},
      {"127.0.0.1:99999", "listen tcp 127.0.0.1:99999: address 99999: invalid port"},
  };
  for (const auto& c : cases) {
    Server second(ServerOptions{.listenAddress = c.address, .handler = platform::http::Inline(EchoPath)});
    EXPECT_EQ(second.listenAndServe().message(), c.error);
    // A server that failed to listen reports no port, whichever step failed.
    EXPECT_EQ(second.port(), 0);
  }
  first.shutdown(1s);
  EXPECT_EQ(serving.get().message(), "http: server closed");

  Server never(ServerOptions{.listenAddress = "127.0.0.1:0", .handler = platform::http::Inline(EchoPath)});
  // A shutdown that comes before listening still counts: the next call returns at once. It runs on
  // the test's own thread, which would hang if the server began to serve.
  never.shutdown(1s);
  EXPECT_EQ(never.listenAndServe().message(), "http: server closed");
}

TEST(Server, HandsEveryTargetFormToTheHandler) {
  LoopbackServer server(EchoPath);
  auto responses = ParseResponses(RawExchange(
      server.port(), "OPTIONS * HTTP/1.1\r\nHost: t\r\n\r\n" + Get("http://t/a%20b?x=1", "Connection: close\r\n")));
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(responses[0].body, "path=* body=");
  EXPECT_EQ(responses[1].body, "path=/a b body=");
}

}  // namespace
