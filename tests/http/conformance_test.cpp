// The server's record of how it frames requests, over a real socket: each raw request is followed on
// the same connection by a probe request, so the answers show both the status and whether the
// connection stayed open for the next request (or closed, leaving whatever followed unread).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/http/request_parser.hpp"
#include "platform/http/server.hpp"
#include "tests/support/http_client.hpp"

namespace {

using namespace std::chrono_literals;
using platform::http::Request;
using platform::http::ResponseWriter;
using testing_support::ParseResponses;
using testing_support::RawExchange;

class RunningServer {
 public:
  RunningServer() {
    platform::http::ServerOptions options;
    options.listen_address = "127.0.0.1:0";
    options.handler = platform::http::Inline([](ResponseWriter& w, const Request& r) { (void)w.write("path=" + r.path + " body=" + r.body); });
    options.read_timeout = 2s;
    options.io_threads = 2;
    server_ = std::make_unique<platform::http::Server>(std::move(options));
    serving_ = std::async(std::launch::async, [this] { return server_->ListenAndServe(); });
    while (server_->port() == 0) std::this_thread::sleep_for(1ms);
  }
  ~RunningServer() {
    server_->Shutdown(1s);
    serving_.wait();
  }
  int port() const { return server_->port(); }

 private:
  std::unique_ptr<platform::http::Server> server_;
  std::future<platform::Error> serving_;
};

constexpr bool kOpen = true;
constexpr bool kClosed = false;

struct Case {
  const char* name;
  std::string request;
  int status;
  bool stays_open;
};

// A request with the given header lines (each ending in CRLF) and body.
std::string post(const std::string& fields, const std::string& body = "") {
  return "POST /p HTTP/1.1\r\nHost: t\r\n" + fields + "\r\n" + body;
}
std::string get_with(const std::string& fields) { return "GET /g HTTP/1.1\r\n" + fields + "\r\n"; }
std::string chunked(const std::string& body) { return post("Transfer-Encoding: chunked\r\n", body); }

// What a body of an unframed request would be taken for by a server that ignores the framing.
const std::string kSmuggled = "GET /smuggled HTTP/1.1\r\nHost: t\r\n\r\n";

std::string nul_and(const std::string& text) { return std::string(1, '\0') + text; }

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      // Transfer-Encoding: only "chunked" alone frames a body.
      {"chunked body", chunked("5\r\nhello\r\n0\r\n\r\n"), 200, kOpen},
      {"chunked in capitals", post("Transfer-Encoding: CHUNKED\r\n", "5\r\nhello\r\n0\r\n\r\n"), 200, kOpen},
      {"chunked with an empty list element", post("Transfer-Encoding: , chunked ,\r\n", "0\r\n\r\n"), 200, kOpen},
      {"gzip alone", post("Transfer-Encoding: gzip\r\n", kSmuggled), 400, kClosed},
      {"identity", post("Transfer-Encoding: identity\r\n", kSmuggled), 400, kClosed},
      {"chunked, then gzip", post("Transfer-Encoding: chunked, gzip\r\n", kSmuggled), 400, kClosed},
      {"chunked twice in one line", post("Transfer-Encoding: chunked, chunked\r\n", "0\r\n\r\n" + kSmuggled), 400,
       kClosed},
      {"chunked twice in two lines",
       post("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n" + kSmuggled), 400, kClosed},
      {"xchunked", post("Transfer-Encoding: xchunked\r\n", kSmuggled), 400, kClosed},
      {"empty Transfer-Encoding", post("Transfer-Encoding: \r\n", kSmuggled), 400, kClosed},
      {"gzip, then chunked", post("Transfer-Encoding: gzip, chunked\r\n", "0\r\n\r\n"), 501, kClosed},
      {"gzip and chunked in two lines", post("Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n"),
       501, kClosed},
      {"Content-Length, then Transfer-Encoding",
       post("Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n"), 400, kClosed},
      {"Transfer-Encoding, then Content-Length",
       post("Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", "0\r\n\r\n"), 400, kClosed},
      {"Transfer-Encoding in HTTP/1.0",
       "POST /p HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 200, kClosed},
      {"HTTP/1.0 kept alive", "POST /p HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nab", 200, kOpen},

      // Content-Length.
      {"Content-Length", post("Content-Length: 5\r\n", "hello"), 200, kOpen},
      {"the same length listed twice", post("Content-Length: 5, 5\r\n", "hello"), 200, kOpen},
      {"the same length in two lines", post("Content-Length: 5\r\nContent-Length: 5\r\n", "hello"), 200, kOpen},
      {"differing lengths listed", post("Content-Length: 5, 6\r\n", "hello"), 400, kClosed},
      {"differing lengths in two lines", post("Content-Length: 5\r\nContent-Length: 6\r\n", "hello"), 400, kClosed},
      {"negative length", post("Content-Length: -1\r\n"), 400, kClosed},
      {"length with a sign", post("Content-Length: +5\r\n", "hello"), 400, kClosed},
      {"hexadecimal length", post("Content-Length: 0x5\r\n", "hello"), 400, kClosed},
      {"two numbers in one length", post("Content-Length: 5 5\r\n", "hello"), 400, kClosed},
      {"empty length", post("Content-Length: \r\n"), 400, kClosed},
      {"length past 2^64", post("Content-Length: 18446744073709551616\r\n"), 400, kClosed},
      {"length past the body limit", post("Content-Length: 262145\r\n"), 413, kClosed},

      // Chunk sizes and chunk lines.
      {"chunk extensions", chunked("5;a=b;c=\"d e\"\r\nhello\r\n0;z\r\n\r\n"), 200, kOpen},
      {"trailer fields", chunked("5\r\nhello\r\n0\r\nX-T: v\r\n\r\n"), 200, kOpen},
      {"negative chunk size", chunked("-1\r\nx\r\n0\r\n\r\n"), 400, kClosed},
      {"chunk size with 0x", chunked("0x5\r\nhello\r\n0\r\n\r\n"), 400, kClosed},
      {"chunk size past 2^64", chunked("1ffffffffffffffff\r\nx\r\n0\r\n\r\n"), 400, kClosed},
      {"blank after the chunk size", chunked("5 \r\nhello\r\n0\r\n\r\n"), 400, kClosed},
      {"blank before the chunk size", chunked(" 5\r\nhello\r\n0\r\n\r\n"), 400, kClosed},
      {"empty chunk size", chunked("\r\nhello\r\n0\r\n\r\n"), 400, kClosed},
      {"chunk size past the body limit", chunked("40001\r\nx\r\n"), 413, kClosed},
      {"chunk longer than its size", chunked("3\r\nhello\r\n0\r\n\r\n"), 400, kClosed},
      {"bare LF after a chunk size", chunked("5\nhello\r\n0\r\n\r\n"), 400, kClosed},
      {"bare LF after chunk data", chunked("5\r\nhello\n0\r\n\r\n"), 400, kClosed},
      {"blanks around a chunk extension", chunked("5 ; a = b\r\nhello\r\n0\r\n\r\n"), 200, kOpen},
      {"quoted chunk extension left open", chunked("5;a=\"b\r\nhello\r\n0\r\n\r\n\"\r\n"), 400, kClosed},
      {"folded trailer field", chunked("0\r\nX-T: a\r\n b\r\n\r\n"), 200, kOpen},
      {"trailer that is no field", chunked("0\r\nnot a field\r\n\r\n"), 400, kClosed},
      {"control byte in a trailer", chunked("0\r\nX-T: a\x01b\r\n\r\n"), 400, kClosed},

      // Host.
      {"Host missing in HTTP/1.1", "GET /g HTTP/1.1\r\n\r\n", 400, kClosed},
      {"Host missing in HTTP/1.0", "GET /g HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 200, kOpen},
      {"Host twice", get_with("Host: a\r\nHost: a\r\n"), 400, kClosed},
      {"Host with a blank", get_with("Host: a b\r\n"), 400, kClosed},
      {"Host as a list", get_with("Host: a, b\r\n"), 400, kClosed},
      {"Host with a path", get_with("Host: a/b\r\n"), 400, kClosed},
      {"Host with an open bracket", get_with("Host: [::1\r\n"), 400, kClosed},
      {"Host with a port of letters", get_with("Host: a:b\r\n"), 400, kClosed},
      {"Host with user information", get_with("Host: a@b\r\n"), 400, kClosed},
      {"Host with a bad escape", get_with("Host: a%zz\r\n"), 400, kClosed},
      {"Host naming an IPv6 address and port", get_with("Host: [::1]:8080\r\n"), 200, kOpen},
      {"Host naming a name and port", get_with("Host: example.org:80\r\n"), 200, kOpen},
      {"Host naming an IPv4 address", get_with("Host: 127.0.0.1\r\n"), 200, kOpen},
      {"empty Host", get_with("Host:\r\n"), 200, kOpen},

      // Request line and target.
      {"empty lines before the request", "\r\n\r\nGET /g HTTP/1.1\r\nHost: t\r\n\r\n", 200, kOpen},
      {"absolute-form target", "GET http://t/g HTTP/1.1\r\nHost: t\r\n\r\n", 200, kOpen},
      {"target that is no path", "GET g HTTP/1.1\r\nHost: t\r\n\r\n", 400, kClosed},
      {"target past the header limit",
       "GET /" + std::string(platform::http::RequestParser::kHeaderLimit, 'a') + " HTTP/1.1\r\nHost: t\r\n\r\n", 414,
       kClosed},
      {"HTTP/2.0", "GET /g HTTP/2.0\r\nHost: t\r\n\r\n", 505, kClosed},
      {"HTTP/1.2", "GET /g HTTP/1.2\r\nHost: t\r\n\r\n", 505, kClosed},
      {"version with a byte after it", "GET /g HTTP/2.1(\r\nHost: t\r\n\r\n", 400, kClosed},
      {"version cut short", "GET /g HTTP/1\r\nHost: t\r\n\r\n", 400, kClosed},
      {"two blanks after the method", "GET  /g HTTP/1.1\r\nHost: t\r\n\r\n", 400, kClosed},
      {"tab after the method", "GET\t/g HTTP/1.1\r\nHost: t\r\n\r\n", 400, kClosed},
      {"NUL in the target", "GET /g" + nul_and(" HTTP/1.1\r\nHost: t\r\n\r\n"), 400, kClosed},

      // Line ends, folding and bytes in fields.
      {"bare LF ends every line", "GET /g HTTP/1.1\nHost: t\n\n", 400, kClosed},
      {"bare LF ends a field line", "GET /g HTTP/1.1\r\nHost: t\nX: y\r\n\r\n", 400, kClosed},
      {"bare CR in a field value", get_with("Host: t\r\nX: a\rb\r\n"), 400, kClosed},
      {"bare CR ends the request line", "GET /g HTTP/1.1\rHost: t\r\n\r\n", 400, kClosed},
      {"folded field line, joined by a blank", get_with("Host: t\r\nX: a\r\n b\r\n"), 200, kOpen},
      {"folded first field line", get_with(" X: a\r\nHost: t\r\n"), 400, kClosed},
      {"blank before the colon", get_with("Host : t\r\n"), 400, kClosed},
      {"empty field name", get_with("Host: t\r\n: x\r\n"), 400, kClosed},
      {"NUL in a field value", get_with("Host: t\r\nX: a" + nul_and("b\r\n")), 400, kClosed},
      {"control byte in a field value", get_with("Host: t\r\nX: a\x01z\r\n"), 400, kClosed},
      {"DEL in a field value", get_with("Host: t\r\nX: a\x7fz\r\n"), 400, kClosed},
      {"bytes past ASCII in a field value", get_with("Host: t\r\nX: caf\xc3\xa9\r\n"), 200, kOpen},
      {"field past the header limit",
       get_with("Host: t\r\nX: " + std::string(platform::http::RequestParser::kHeaderLimit, 'a') + "\r\n"), 431, kClosed},
  };
  return table;
}

const std::string kProbe = "GET /probe HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";

TEST(Conformance, EachRequestGetsItsStatusAndKeepsOrClosesTheConnection) {
  RunningServer server;
  for (const Case& c : cases()) {
    std::string raw = RawExchange(server.port(), c.request + kProbe, 5s);
    auto responses = ParseResponses(raw);
    ASSERT_FALSE(responses.empty()) << c.name << ": no answer";
    EXPECT_EQ(responses[0].status, c.status) << c.name;
    EXPECT_EQ(raw.find("/smuggled"), std::string::npos) << c.name;
    if (c.stays_open) {
      ASSERT_EQ(responses.size(), 2u) << c.name << ": the connection closed";
      EXPECT_EQ(responses[1].body, "path=/probe body=") << c.name;
    } else {
      EXPECT_EQ(responses.size(), 1u) << c.name << ": the connection stayed open";
    }
  }
}

}  // namespace
