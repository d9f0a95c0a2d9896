// The server's record of how it frames requests, over a real socket: each raw request is followed on
// the same connection by a probe request, so the answers show both the status and whether the
// connection stayed open for the next request (or closed, leaving whatever followed unread).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/http/detail/request_parser.hpp"
#include "platform/http/server.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/loopback_server.hpp"

namespace {

using namespace std::chrono_literals;
using platform::http::Request;
using platform::http::ResponseWriter;
using testing_support::ParseResponses;
using testing_support::RawExchange;

// The answer names the path and body the server made of a request, so the client can tell from the
// bytes it gets which requests reached the handler. The result of write() is dropped because the
// test judges by what arrives at the client.
void EchoPathAndBody(ResponseWriter& w, const Request& r) { (void)w.write("path=" + r.path + " body=" + r.body); }

// Names for Case::staysOpen, so that a row of the table reads as its outcome.
constexpr bool Open = true;
constexpr bool Closed = false;

// One exchange: the bytes sent ahead of the probe, the status of the first answer, and whether the
// probe must be answered too. The name serves only the failure messages.
struct Case {
  const char* name;
  // Holds its own length, unlike a C string: the rows built with NulAnd carry a zero byte, which
  // would end the text early.
  std::string request;
  int status;
  // Independent of the status: the HTTP/1.0 row with a chunked body expects 200 and still the
  // close.
  bool staysOpen;
};

// A request with the given header lines (each ending in CRLF) and body.
std::string Post(const std::string& fields, const std::string& body = "") {
  // The blank line that ends the header is added here, so fields must be empty or end in CRLF, or
  // the last field would run into it. No Content-Length is added: the body is framed by nothing
  // but the caller's fields, which lets a row send "hello" under the length "5, 6".
  return "POST /p HTTP/1.1\r\nHost: t\r\n" + fields + "\r\n" + body;
}
// Adds no Host, unlike Post, because the Host rows supply their own. Rows about other fields must
// pass one themselves, or the 400 for a missing Host would hide what they test.
std::string GetWith(const std::string& fields) { return "GET /g HTTP/1.1\r\n" + fields + "\r\n"; }
// The body must already be in chunks, size lines and last chunk included. Nothing is encoded here,
// so rows can send broken chunks.
std::string Chunked(const std::string& body) { return Post("Transfer-Encoding: chunked\r\n", body); }

// What a body of an unframed request would be taken for by a server that ignores the framing.
const std::string Smuggled = "GET /smuggled HTTP/1.1\r\nHost: t\r\n\r\n";

// The zero byte is made by count, since a literal starting with it would convert to an empty
// string and lose the text after it.
std::string NulAnd(const std::string& text) { return std::string(1, '\0') + text; }

// Built at the first call and returned by reference, so the rows, two of them with strings as long
// as the header limit, exist once.
const std::vector<Case>& Cases() {
  // The statuses tell malformed framing from framing that is refused for other reasons. "gzip,
  // chunked" ends in chunked, so the end of the body could be found, but the gzip coding gets 501;
  // "chunked, gzip" gives no such end and gets 400. The length 262145 and the chunk size 40001,
  // the same number in hexadecimal, are well formed and get 413, while numbers past 2^64 get 400.
  // Rows with Smuggled put a whole request where the body would be, which a server that skipped
  // the bad field would go on to answer.
  static const std::vector<Case> Table = {
      // Transfer-Encoding: only "chunked" alone frames a body.
      {"chunked body", Chunked("5\r\nhello\r\n0\r\n\r\n"), 200, Open},
      {"chunked in capitals", Post("Transfer-Encoding: CHUNKED\r\n", "5\r\nhello\r\n0\r\n\r\n"), 200, Open},
      {"chunked with an empty list element", Post("Transfer-Encoding: , chunked ,\r\n", "0\r\n\r\n"), 200, Open},
      {"gzip alone", Post("Transfer-Encoding: gzip\r\n", Smuggled), 400, Closed},
      {"identity", Post("Transfer-Encoding: identity\r\n", Smuggled), 400, Closed},
      {"chunked, then gzip", Post("Transfer-Encoding: chunked, gzip\r\n", Smuggled), 400, Closed},
      {"chunked twice in one line", Post("Transfer-Encoding: chunked, chunked\r\n", "0\r\n\r\n" + Smuggled), 400,
       Closed},
      {"chunked twice in two lines",
       Post("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n" + Smuggled), 400, Closed},
      {"xchunked", Post("Transfer-Encoding: xchunked\r\n", Smuggled), 400, Closed},
      {"empty Transfer-Encoding", Post("Transfer-Encoding: \r\n", Smuggled), 400, Closed},
      {"gzip, then chunked", Post("Transfer-Encoding: gzip, chunked\r\n", "0\r\n\r\n"), 501, Closed},
      {"gzip and chunked in two lines", Post("Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n"),
       501, Closed},
      {"Content-Length, then Transfer-Encoding",
       Post("Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n"), 400, Closed},
      {"Transfer-Encoding, then Content-Length",
       Post("Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", "0\r\n\r\n"), 400, Closed},
      {"Transfer-Encoding in HTTP/1.0",
       "POST /p HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 200, Closed},
      {"HTTP/1.0 kept alive", "POST /p HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nab", 200, Open},

      // Content-Length.
      {"Content-Length", Post("Content-Length: 5\r\n", "hello"), 200, Open},
      {"the same length listed twice", Post("Content-Length: 5, 5\r\n", "hello"), 200, Open},
      {"the same length in two lines", Post("Content-Length: 5\r\nContent-Length: 5\r\n", "hello"), 200, Open},
      {"differing lengths listed", Post("Content-Length: 5, 6\r\n", "hello"), 400, Closed},
      {"differing lengths in two lines", Post("Content-Length: 5\r\nContent-Length: 6\r\n", "hello"), 400, Closed},
      {"negative length", Post("Content-Length: -1\r\n"), 400, Closed},
      {"length with a sign", Post("Content-Length: +5\r\n", "hello"), 400, Closed},
      {"hexadecimal length", Post("Content-Length: 0x5\r\n", "hello"), 400, Closed},
      {"two numbers in one length", Post("Content-Length: 5 5\r\n", "hello"), 400, Closed},
      {"empty length", Post("Content-Length: \r\n"), 400, Closed},
      {"length past 2^64", Post("Content-Length: 18446744073709551616\r\n"), 400, Closed},
      {"length past the body limit", Post("Content-Length: 262145\r\n"), 413, Closed},

      // Chunk sizes and chunk lines.
      {"chunk extensions", Chunked("5;a=b;c=\"d e\"\r\nhello\r\n0;z\r\n\r\n"), 200, Open},
      {"trailer fields", Chunked("5\r\nhello\r\n0\r\nX-T: v\r\n\r\n"), 200, Open},
      {"negative chunk size", Chunked("-1\r\nx\r\n0\r\n\r\n"), 400, Closed},
      {"chunk size with 0x", Chunked("0x5\r\nhello\r\n0\r\n\r\n"), 400, Closed},
      {"chunk size past 2^64", Chunked("1ffffffffffffffff\r\nx\r\n0\r\n\r\n"), 400, Closed},
      {"blank after the chunk size", Chunked("5 \r\nhello\r\n0\r\n\r\n"), 400, Closed},
      {"blank before the chunk size", Chunked(" 5\r\nhello\r\n0\r\n\r\n"), 400, Closed},
      {"empty chunk size", Chunked("\r\nhello\r\n0\r\n\r\n"), 400, Closed},
      {"chunk size past the body limit", Chunked("40001\r\nx\r\n"), 413, Closed},
      {"chunk longer than its size", Chunked("3\r\nhello\r\n0\r\n\r\n"), 400, Closed},
      {"bare LF after a chunk size", Chunked("5\nhello\r\n0\r\n\r\n"), 400, Closed},
      {"bare LF after chunk data", Chunked("5\r\nhello\n0\r\n\r\n"), 400, Closed},
      {"blanks around a chunk extension", Chunked("5 ; a = b\r\nhello\r\n0\r\n\r\n"), 200, Open},
      {"quoted chunk extension left open", Chunked("5;a=\"b\r\nhello\r\n0\r\n\r\n\"\r\n"), 400, Closed},
      {"folded trailer field", Chunked("0\r\nX-T: a\r\n b\r\n\r\n"), 200, Open},
      {"trailer that is no field", Chunked("0\r\nnot a field\r\n\r\n"), 400, Closed},
      {"control byte in a trailer", Chunked("0\r\nX-T: a\x01b\r\n\r\n"), 400, Closed},

      // Host.
      {"Host missing in HTTP/1.1", "GET /g HTTP/1.1\r\n\r\n", 400, Closed},
      {"Host missing in HTTP/1.0", "GET /g HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 200, Open},
      {"Host twice", GetWith("Host: a\r\nHost: a\r\n"), 400, Closed},
      {"Host with a blank", GetWith("Host: a b\r\n"), 400, Closed},
      {"Host as a list", GetWith("Host: a, b\r\n"), 400, Closed},
      {"Host with a path", GetWith("Host: a/b\r\n"), 400, Closed},
      {"Host with an open bracket", GetWith("Host: [::1\r\n"), 400, Closed},
      {"Host with a port of letters", GetWith("Host: a:b\r\n"), 400, Closed},
      {"Host with user information", GetWith("Host: a@b\r\n"), 400, Closed},
      {"Host with a bad escape", GetWith("Host: a%zz\r\n"), 400, Closed},
      {"Host naming an IPv6 address and port", GetWith("Host: [::1]:8080\r\n"), 200, Open},
      {"Host naming a name and port", GetWith("Host: example.org:80\r\n"), 200, Open},
      {"Host naming an IPv4 address", GetWith("Host: 127.0.0.1\r\n"), 200, Open},
      {"empty Host", GetWith("Host:\r\n"), 200, Open},

      // Request line and target.
      {"empty lines before the request", "\r\n\r\nGET /g HTTP/1.1\r\nHost: t\r\n\r\n", 200, Open},
      {"absolute-form target", "GET http://t/g HTTP/1.1\r\nHost: t\r\n\r\n", 200, Open},
      {"target that is no path", "GET g HTTP/1.1\r\nHost: t\r\n\r\n", 400, Closed},
      {"target past the header limit",
       "GET /" + std::string(platform::http::detail::RequestParser::HeaderLimit, 'a') + " HTTP/1.1\r\nHost: t\r\n\r\n",
       414, Closed},
      {"HTTP/2.0", "GET /g HTTP/2.0\r\nHost: t\r\n\r\n", 505, Closed},
      {"HTTP/1.2", "GET /g HTTP/1.2\r\nHost: t\r\n\r\n", 505, Closed},
      {"version with a byte after it", "GET /g HTTP/2.1(\r\nHost: t\r\n\r\n", 400, Closed},
      {"version cut short", "GET /g HTTP/1\r\nHost: t\r\n\r\n", 400, Closed},
      {"two blanks after the method", "GET  /g HTTP/1.1\r\nHost: t\r\n\r\n", 400, Closed},
      {"tab after the method", "GET\t/g HTTP/1.1\r\nHost: t\r\n\r\n", 400, Closed},
      {"NUL in the target", "GET /g" + NulAnd(" HTTP/1.1\r\nHost: t\r\n\r\n"), 400, Closed},

      // Line ends, folding and bytes in fields.
      {"bare LF ends every line", "GET /g HTTP/1.1\nHost: t\n\n", 400, Closed},
      {"bare LF ends a field line", "GET /g HTTP/1.1\r\nHost: t\nX: y\r\n\r\n", 400, Closed},
      {"bare CR in a field value", GetWith("Host: t\r\nX: a\rb\r\n"), 400, Closed},
      {"bare CR ends the request line", "GET /g HTTP/1.1\rHost: t\r\n\r\n", 400, Closed},
      {"folded field line, joined by a blank", GetWith("Host: t\r\nX: a\r\n b\r\n"), 200, Open},
      {"folded first field line", GetWith(" X: a\r\nHost: t\r\n"), 400, Closed},
      {"blank before the colon", GetWith("Host : t\r\n"), 400, Closed},
      {"empty field name", GetWith("Host: t\r\n: x\r\n"), 400, Closed},
      {"NUL in a field value", GetWith("Host: t\r\nX: a" + NulAnd("b\r\n")), 400, Closed},
      {"control byte in a field value", GetWith("Host: t\r\nX: a\x01z\r\n"), 400, Closed},
      {"DEL in a field value", GetWith("Host: t\r\nX: a\x7fz\r\n"), 400, Closed},
      {"bytes past ASCII in a field value", GetWith("Host: t\r\nX: caf\xc3\xa9\r\n"), 200, Open},
      {"field past the header limit",
       GetWith("Host: t\r\nX: " + std::string(platform::http::detail::RequestParser::HeaderLimit, 'a') + "\r\n"), 431,
       Closed},
  };
  return Table;
}

// Its path differs from the /p and /g of the rows, so its answer cannot be mistaken for theirs.
// "Connection: close" has the server end a connection that survived the first request, rather than
// hold it idle until a timeout.
const std::string Probe = "GET /probe HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";

// One server takes all the rows in turn, so a request that left it in a bad state would also show
// in the rows after it.
TEST(Conformance, EachRequestGetsItsStatusAndKeepsOrClosesTheConnection) {
  // The read timeout is shorter than the 5s given to the exchange below, so that the server can
  // give up on a request it takes for incomplete before the client does.
  testing_support::LoopbackServer server(EchoPathAndBody, {.readTimeout = 2s});
  for (const Case& c : Cases()) {
    // Request and probe go out as one string, so the probe starts right where the request should
    // end. With "Content-Length: 5" and "hello" it starts at the sixth byte after the blank line;
    // a server that took one byte more or less would garble it.
    std::string raw = RawExchange(server.port(), c.request + Probe, 5s);
    auto responses = ParseResponses(raw);
    // Ends the whole test, not just this row, because the next check reads responses[0].
    ASSERT_FALSE(responses.empty()) << c.name << ": no answer";
    EXPECT_EQ(responses[0].status, c.status) << c.name;
    // Searches all the bytes received, not the parsed answers: the handler echoes the path, so a
    // smuggled request that was served shows wherever its answer stands.
    EXPECT_EQ(raw.find("/smuggled"), std::string::npos) << c.name;
    if (c.staysOpen) {
      // Exactly two: one answer means the probe went unread, three that bytes ahead of it were
      // taken for a request of their own. The check also guards responses[1].
      ASSERT_EQ(responses.size(), 2u) << c.name << ": the connection closed";
      // The exact path and the empty body show that the probe was read from its own first byte,
      // with nothing left over from the request before.
      EXPECT_EQ(responses[1].body, "path=/probe body=") << c.name;
    } else {
      // The probe was sent here as well, so a second answer would mean the server read on after a
      // request whose end it could not rely on.
      EXPECT_EQ(responses.size(), 1u) << c.name << ": the connection stayed open";
    }
  }
}

}  // namespace
