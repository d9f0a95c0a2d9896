// Malformed requests, to the parser directly and to a running server over loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/detail/request_parser.hpp"
#include "platform/http/server.hpp"
#include "tests/robustness/mutator.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/loopback_connection.hpp"
#include "tests/support/loopback_server.hpp"

namespace {

using namespace std::chrono_literals;
using platform::http::detail::RequestParser;
using robustness::Mutator;

// Well-formed starting points for mutation, covering both body framings, chunk extensions and
// trailers, and the different target forms. The last entry holds two requests back to back, so a
// parser that stops after the first leaves bytes over.
const std::vector<std::string>& ValidRequests() {
  static const std::vector<std::string> Requests = {
      "GET /a/b?c=d&e=%41 HTTP/1.1\r\nHost: t\r\nAccept: */*\r\n\r\n",
      "GET / HTTP/1.0\r\n\r\n",
      "HEAD /x HTTP/1.1\r\nHost: t\r\nConnection: keep-alive\r\n\r\n",
      "POST /p HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nhello",
      "POST /c HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n0\r\nT: v\r\n\r\n",
      "PUT /e HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\nabc",
      "OPTIONS * HTTP/1.1\r\nHost: t\r\n\r\n",
      "CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\n\r\n",
      "GET http://h/x%2Fy?q HTTP/1.1\r\nHost: h\r\n\r\n",
      "GET /1 HTTP/1.1\r\nHost: t\r\n\r\nGET /2 HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n",
  };
  return Requests;
}

// Pieces that upset framing: stray line ends, repeated or conflicting lengths, bad chunk sizes and
// versions. 4294967296 and 18446744073709551616 are one more than 32 and 64 unsigned bits can
// hold, and the run of 70,000 letters makes a very long line or body.
const std::vector<std::string>& RequestTokens() {
  static const std::vector<std::string> Tokens = {"\r\n",
                                                  "\n",
                                                  "\r",
                                                  "\r\n\r\n",
                                                  ":",
                                                  " ",
                                                  "\t",
                                                  std::string(1, '\0'),
                                                  "\x7f",
                                                  "\xff\xfe",
                                                  "HTTP/1.1",
                                                  "HTTP/1.0",
                                                  "HTTP/9.9",
                                                  "HTTP/1.",
                                                  "HTTP/",
                                                  "http/1.1",
                                                  "GET ",
                                                  "/",
                                                  "*",
                                                  "?",
                                                  "#",
                                                  "%",
                                                  "%00",
                                                  "%zz",
                                                  "%2e%2e/",
                                                  "../",
                                                  "Host: x\r\n",
                                                  "Host:\r\n",
                                                  "Connection: close\r\n",
                                                  "Content-Length: ",
                                                  "Content-Length: 99999999999999999999999\r\n",
                                                  "Content-Length: -1\r\n",
                                                  "Content-Length: 1, 2\r\n",
                                                  "Content-Length: 262145\r\n",
                                                  "Transfer-Encoding: chunked\r\n",
                                                  "Transfer-Encoding: gzip, chunked\r\n",
                                                  "Expect: 100-continue\r\n",
                                                  "ffffffffffffffffff\r\n",
                                                  "0\r\n\r\n",
                                                  "-1\r\n",
                                                  "0x10\r\n",
                                                  ";ext\r\n",
                                                  "1\r\nx\r\n",
                                                  "X-Empty-Name\r\n",
                                                  ": no-name\r\n",
                                                  "4294967296",
                                                  "18446744073709551616",
                                                  std::string(70'000, 'a')};
  return Tokens;
}

// The outcome of parsing bytes, as a socket reader sees it.
struct Outcome {
  bool complete = false;
  int failure = 0;
  // Bytes consumed over all feeds. It is compared for complete requests, where taking more or
  // fewer bytes would shift the start of the next one.
  std::size_t used = 0;
  // Separate from complete, because take() can still come back without a request; the strings
  // below then stay empty.
  bool taken = false;
  std::string method, target, path, query, body;

  // Compares every member, so a field added here automatically becomes part of what all splits
  // must agree on.
  friend bool operator==(const Outcome&, const Outcome&) = default;
  friend void PrintTo(const Outcome& o, std::ostream* out) {
    *out << "{complete " << o.complete << ", failure " << o.failure << ", used " << o.used << ", taken " << o.taken
         << ", " << testing::PrintToString(o.method + " " + o.target + " " + o.body) << "}";
  }
};

// Offers the input in the pieces that start at the given offsets, keeping what the parser leaves
// unused for the next offer, as the connection does.
Outcome ParseInPieces(const std::string& input, const std::vector<std::size_t>& cuts) {
  // The cuts must ascend and stay within the input, as the piece lengths are unsigned differences.
  RequestParser parser;
  Outcome outcome;
  std::string pending;
  // There is one piece more than there are cuts: for 10 bytes and a cut at 4, the pieces are 0 to
  // 4 and 4 to 10, and with no cuts the whole input is one piece. The loop stops as soon as the
  // parser completes or fails, so later pieces are never offered.
  for (std::size_t i = 0; i <= cuts.size() && !parser.complete() && !parser.failed(); ++i) {
    std::size_t from = i == 0 ? 0 : cuts[i - 1];
    std::size_t to = i == cuts.size() ? input.size() : cuts[i];
    pending += input.substr(from, to - from);
    // If the parser uses 3 of 8 pending bytes, the other 5 stay at the front and are offered again
    // with the next piece.
    std::size_t used = parser.feed(pending);
    outcome.used += used;
    pending.erase(0, used);
  }
  // Both states are read before take(), so they show how parsing itself ended.
  outcome.complete = parser.complete();
  outcome.failure = parser.failureStatus();
  // How much of a failed or unfinished request was used does not matter.
  if (!outcome.complete) outcome.used = 0;
  (void)parser.keepAlive();
  (void)parser.expectsContinue();
  // A request is taken only from a completed parser; failed and unfinished ones keep empty
  // strings.
  if (outcome.complete) {
    auto request = parser.take();
    outcome.taken = request.has_value();
    if (request) {
      outcome.method = request->method;
      outcome.target = request->target;
      outcome.path = request->path;
      outcome.query = request->rawQuery;
      outcome.body = request->body;
    }
  }
  return outcome;
}

// Limits failure messages to the first 300 bytes, since an input may contain the 70,000-letter
// token, and prints control bytes in readable form.
std::string Shown(const std::string& input) { return testing::PrintToString(input.substr(0, 300)); }

// However the bytes were cut, the parser must come to the same outcome: the same request, the same
// failure, or the same wait for more.
testing::AssertionResult Agree(const Outcome& a, const Outcome& b) {
  if (a == b) return testing::AssertionSuccess();
  return testing::AssertionFailure() << testing::PrintToString(a) << " vs " << testing::PrintToString(b);
}

// The outcome of feeding the input in one piece is the reference. Each input is then fed again in
// two pieces for a range of cuts, and once byte by byte, and must give an equal outcome.
TEST(RequestParserRobustness, MutatedRequestsParseAlikeAtEverySplitPoint) {
  Mutator mutator(20240305);
  for (int round = 0; round < 3000; ++round) {
    std::string input =
        mutator.chance(10) ? mutator.bytes(300) : mutator.mutate(mutator.pick(ValidRequests()), RequestTokens());
    Outcome whole = ParseInPieces(input, {});
    // Every cut parses the whole input again, so long inputs are sampled: 70,000 bytes give a step
    // of 700 and 101 cuts, while up to 400 bytes every position is tried.
    std::size_t step = input.size() > 400 ? input.size() / 100 : 1;
    // Cut 0 makes the first piece empty, so the parser must also cope with being offered nothing.
    for (std::size_t cut = 0; cut <= input.size(); cut += step) {
      ASSERT_TRUE(Agree(ParseInPieces(input, {cut}), whole))
          << "round " << round << ", cut at " << cut << ": " << Shown(input);
    }
    std::vector<std::size_t> byteByByte;
    // Single bytes are fed for the first 599 positions; anything beyond arrives as one last piece.
    // An empty input gives no cuts at all.
    for (std::size_t cut = 1; cut < std::min<std::size_t>(input.size(), 600); ++cut) byteByByte.push_back(cut);
    ASSERT_TRUE(Agree(ParseInPieces(input, byteByByte), whole))
        << "round " << round << ", byte by byte: " << Shown(input);
  }
}

using RawConnection = testing_support::LoopbackConnection;

// One client's share of the barrage: every case either runs to the server's close or is abandoned
// part way; the server must end each connection within its time-outs whatever it was sent.
void SendBarrage(int port, std::uint32_t seed, int cases) {
  // Each client thread has its own mutator, so no random state is shared. A failed assertion below
  // returns from this function only; the other clients carry on.
  Mutator mutator(seed);
  for (int round = 0; round < cases; ++round) {
    std::string input =
        mutator.chance(15) ? mutator.bytes(2000) : mutator.mutate(mutator.pick(ValidRequests()), RequestTokens());
    RawConnection connection(port);
    ASSERT_TRUE(connection.connected());
    // The client walks away after sending anything from nothing to the full input. The send result
    // is ignored, and leaving the scope drops the connection without reading an answer.
    if (mutator.chance(20)) {
      (void)connection.send(input.substr(0, mutator.below(input.size() + 1)));
      if (mutator.chance(50)) connection.resetOnClose();
      continue;
    }
    for (std::size_t at = 0; at < input.size();) {
      // Either all that remains or 1 to 64 bytes. The piece may be longer than the rest: substr
      // shortens it, and the position then passes the end and finishes the loop.
      std::size_t piece = mutator.chance(50) ? input.size() : 1 + mutator.below(64);
      // A failed send is not an error here, since the server may refuse the request and close
      // before everything is sent; its answer is still read below.
      if (!connection.send(std::string_view(input).substr(at, piece))) break;
      at += piece;
    }
    connection.endSending();
    std::string answer;
    // The wait is longer than the server's 2 s read and 2 s write time-outs together, so raising
    // those means raising this as well.
    ASSERT_TRUE(connection.readUntilClosed(5s, &answer))
        << "seed " << seed << ", round " << round << ": " << Shown(input);
    // Closing without an answer is accepted, but whatever is sent must start like an HTTP/1 status
    // line.
    if (!answer.empty()) {
      EXPECT_EQ(answer.substr(0, 7), "HTTP/1.") << Shown(answer);
    }
  }
}

// Four clients send 500 cases each at the same time, 2,000 connections in all. Afterwards an
// ordinary request must still get the right answer, which shows that the server outlived them.
TEST(ServerRobustness, SurvivesMalformedAndAbandonedRequestsAndStillAnswers) {
  testing_support::LoopbackServer server(
      [](platform::http::ResponseWriter& w, const platform::http::Request& r) {
        (void)w.write("path=" + r.path + " body=" + std::to_string(r.body.size()));
      },
      {.readTimeout = 2s, .writeTimeout = 2s});
  std::vector<std::future<void>> clients;
  for (std::uint32_t client = 0; client < 4; ++client) {
    // The async policy forces real threads; the default one could defer each client until get()
    // and run them one after another.
    clients.push_back(std::async(std::launch::async, SendBarrage, server.port(), 1000 + client, 500));
  }
  // Waits for every client, so the request below meets the server after the whole barrage, and
  // rethrows an exception that a client threw.
  for (auto& client : clients) client.get();

  auto response = testing_support::Request(server.port(), "GET", "/after?x=1");
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status, 200);
  // The handler echoes the path without the query, and a GET without a body counts 0 bytes.
  EXPECT_EQ(response->body, "path=/after body=0");
}

}  // namespace
