/*
 * Drives RequestParser directly with byte strings, without a socket, and checks the request it
 * builds or the status it fails with. Most tests pass their input through FeedInPieces, which
 * hands it over in pieces and offers unused bytes again, as a connection would; several repeat it
 * with different piece sizes, because the result must not depend on where the bytes are cut. A
 * parser takes one request: feed it until complete() or failed(), then read the request or
 * failureStatus(), and call reset() before using it for another. SplitTarget is tested apart, on a
 * bare Request.
 */
#include "platform/http/detail/request_parser.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using platform::http::Request;
using platform::http::detail::RequestParser;

// Offers the input in pieces of the given size, keeping what the parser left unused as a socket
// reader does; returns the parser's bytes left over after a complete request.
std::string FeedInPieces(RequestParser& parser, const std::string& input, std::size_t piece) {
  // Bytes offered but not yet used. feed() returns how many it used, and exactly those are erased,
  // so the rest stand in front of the next piece.
  std::string pending;
  std::size_t at = 0;
  // Stops at the first complete or failed state, leaving later bytes unoffered. The piece must be
  // above zero, or the loop would not advance.
  for (; at < input.size() && !parser.complete() && !parser.failed(); at += piece) {
    pending += input.substr(at, piece);
    pending.erase(0, parser.feed(pending));
  }
  // at may have stepped past the end, where substr would throw: ten bytes in pieces of seven take
  // it through 0, 7 and 14. Below the end, it marks the first byte not yet offered.
  return at < input.size() ? pending + input.substr(at) : pending;
}

TEST(RequestParser, GivesTheSameRequestHoweverTheBytesArrive) {
  const std::string input =
      "POST /a%20b/c?x=1&y=%41 HTTP/1.1\r\nHost: example.org\r\nTransfer-Encoding: chunked\r\n"
      "X-Two: 1\r\nX-Two: 2\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\nGET /next";
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, input.size()}) {
    RequestParser parser;
    std::string rest = FeedInPieces(parser, input, piece);
    ASSERT_TRUE(parser.complete()) << piece;
    auto request = parser.take();
    ASSERT_TRUE(request.has_value()) << piece;
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->target, "/a%20b/c?x=1&y=%41");
    EXPECT_EQ(request->path, "/a b/c");
    EXPECT_EQ(request->rawPath, "/a%20b/c");
    EXPECT_EQ(request->rawQuery, "x=1&y=%41");
    // Ten times the major version plus the minor, so 1.1 is 11.
    EXPECT_EQ(request->version, 11u);
    EXPECT_EQ(request->body, "hello world");
    EXPECT_EQ(request->headers.get("x-two"), "1");
    // Host, Transfer-Encoding and X-Two twice: repeated lines stay separate fields, and get()
    // gives the first of them.
    EXPECT_EQ(request->headers.fields().size(), 4u);
    EXPECT_TRUE(parser.keepAlive());
    // "GET /next" is nine bytes. They belong to the next request and must be left for it, not
    // swallowed with the last chunk.
    EXPECT_EQ(rest.substr(rest.size() - 9), "GET /next") << piece;
  }
}

TEST(RequestParser, FailsWithTheStatusToAnswer) {
  // The 413 row sends no body at all: the announced length alone, one past the limit, must fail
  // the request. The row with two versions in its request line gets 400, not 505, because the line
  // itself is malformed.
  struct Case {
    std::string input;
    int status;
  } cases[] = {
      {"NOT A REQUEST\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nBad Header\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n", 400},
      {"GET / HTTP/2.0\r\nHost: x\r\n\r\n", 505},
      {"GET / HTTP/1\r\nHost: x\r\n\r\n", 400},
      {"GET /a HTTP/2.0 /b HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: x\r\nX: " + std::string(70'000, 'a') + "\r\n\r\n", 431},
      {"GET / HTTP/1.1\r\nHost: x\r\nX: " + std::string(RequestParser::HeaderLimit, 'a') + "\r\n\r\n", 431},
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(RequestParser::BodyLimit + 1) + "\r\n\r\n",
       413},
  };
  for (const auto& c : cases) {
    RequestParser parser;
    FeedInPieces(parser, c.input, 4096);
    EXPECT_EQ(parser.failureStatus(), c.status) << c.input.substr(0, 40);
  }
}

// Beast reads a version as eight bytes even where the line ends sooner, so a short version takes bytes
// of the lines after it; the answer must not depend on how many of them have arrived.
TEST(RequestParser, JudgesTheVersionAlikeWhereverTheBytesAreCut) {
  struct Case {
    std::string input;
    int status;
  } cases[] = {
      {"GET / HTTP/2.0\r\nHost: x\r\n\r\n", 505},
      {"GET / HTTP/2.1(\r\nHost: x\r\n\r\n", 400},
      {"GET / H\r\n\r\n", 400},
      {"+ &+ &\n\n\n\r\n\r\x02" + std::string(20, 'x'), 400},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, c.input.size()}) {
      // The first input is 27 bytes, more than this header limit of 24, yet its version must
      // decide the answer: 505 and not 431, even when all the bytes come at once.
      RequestParser parser({.header = 24, .body = 0});
      FeedInPieces(parser, c.input, piece);
      EXPECT_EQ(parser.failureStatus(), c.status) << testing::PrintToString(c.input) << ", pieces of " << piece;
    }
  }
}

// The four inputs are a target without a leading slash, a broken escape, a missing Host in
// HTTP/1.1 and a second Host.
TEST(RequestParser, RejectsRequestsWithoutAUsableTargetOrHost) {
  for (const char* input : {"GET foo HTTP/1.1\r\nHost: x\r\n\r\n", "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n",
                            "GET / HTTP/1.1\r\n\r\n", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n"}) {
    RequestParser parser;
    FeedInPieces(parser, input, 4096);
    EXPECT_EQ(parser.failureStatus(), 400) << input;
  }
}

// A connection reuses one parser, reset between requests: each request must come out as a fresh
// parser reads it, whatever the one before left behind (a failure, a body, fields, a query).
TEST(RequestParser, ResetReadsEachRequestAsAFreshParserDoes) {
  // The order matters: failures stand between complete requests and short requests follow long
  // ones, so leftovers of either kind would show in the next comparison.
  const std::string inputs[] = {
      "POST /a%20b/c?x=1 HTTP/1.1\r\nHost: example.org\r\nTransfer-Encoding: chunked\r\nX-Two: 1\r\n"
      "X-Two: 2\r\nExpect: 100-continue\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
      "GET /only HTTP/1.0\r\n\r\n",
      "GET /" + std::string(3000, 'p') + "?" + std::string(3000, 'q') +
          " HTTP/1.1\r\nHost: x\r\nA: " + std::string(3000, 'v') + "\r\n\r\n",
      "PUT /x HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc",
      "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
      "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n",
  };
  RequestParser reused;
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input.substr(0, 40));
    // Called before the first input too, so resetting an unused parser is covered.
    reused.reset();
    RequestParser fresh;
    // The bytes left over are compared as well: both parsers must stop at the same place.
    EXPECT_EQ(FeedInPieces(reused, input, 5), FeedInPieces(fresh, input, 5));
    ASSERT_EQ(reused.failureStatus(), fresh.failureStatus());
    ASSERT_EQ(reused.complete(), fresh.complete());
    EXPECT_EQ(reused.keepAlive(), fresh.keepAlive());
    EXPECT_EQ(reused.expectsContinue(), fresh.expectsContinue());
    // A failed request has no fields to compare; its status was checked above.
    if (!fresh.complete()) continue;
    reused.request();  // asked twice, as a connection may: the body stays
    const Request& got = reused.request();
    const Request& want = fresh.request();
    EXPECT_EQ(got.method, want.method);
    EXPECT_EQ(got.target, want.target);
    EXPECT_EQ(got.path, want.path);
    EXPECT_EQ(got.rawQuery, want.rawQuery);
    EXPECT_EQ(got.version, want.version);
    EXPECT_EQ(got.body, want.body);
    EXPECT_TRUE(got.headers == want.headers);
  }
}

TEST(SplitTarget, TakesThePathFromEveryTargetForm) {
  // path is decoded while rawPath keeps the escapes: "/x/%2Fy" becomes "/x//y", where the escaped
  // slash can no longer be told from a real one. An absolute target without a path gives "/", and
  // CONNECT, which names only a host and port, gives none.
  struct Case {
    const char* method;
    const char* target;
    const char* path;
    const char* rawPath;
    const char* rawQuery;
  } cases[] = {
      {"GET", "/x/%2Fy?q", "/x//y", "/x/%2Fy", "q"},
      {"GET", "http://example.org/a%20b?x=1", "/a b", "/a%20b", "x=1"},
      {"GET", "https://example.org", "/", "/", ""},
      {"GET", "http://example.org?x", "/", "/", "x"},
      {"OPTIONS", "*", "*", "*", ""},
      {"CONNECT", "example.org:443", "", "", ""},
  };
  for (const auto& c : cases) {
    Request request;
    ASSERT_TRUE(platform::http::detail::SplitTarget(c.method, c.target, request)) << c.target;
    EXPECT_EQ(request.target, c.target);
    EXPECT_EQ(request.path, c.path) << c.target;
    EXPECT_EQ(request.rawPath, c.rawPath) << c.target;
    EXPECT_EQ(request.rawQuery, c.rawQuery) << c.target;
  }
}

// The last row asks for keep-alive and is still refused it, because its HTTP/1.0 request has a
// chunked body.
TEST(RequestParser, HttpOneZeroKeepsAliveOnlyWhenAsked) {
  struct Case {
    const char* input;
    bool keepAlive;
  } cases[] = {
      {"GET / HTTP/1.0\r\n\r\n", false},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", false},
      {"POST / HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    RequestParser parser;
    parser.feed(c.input);
    ASSERT_TRUE(parser.complete());
    EXPECT_EQ(parser.keepAlive(), c.keepAlive) << c.input;
    // The expected version is read off the input's own text: 10 where it says "1.0", otherwise 11.
    EXPECT_EQ(parser.take()->version, std::string(c.input).find("1.0") != std::string::npos ? 10u : 11u);
  }
}

TEST(RequestParser, SkipsEmptyLinesBeforeTheRequestLine) {
  const std::string input = "\r\n\r\nGET /a HTTP/1.1\r\nHost: x\r\n\r\n";
  // Single bytes also split the CR from the LF of the empty lines.
  for (std::size_t piece : {std::size_t{1}, input.size()}) {
    RequestParser parser;
    FeedInPieces(parser, input, piece);
    ASSERT_TRUE(parser.complete()) << piece;
    EXPECT_EQ(parser.take()->path, "/a");
  }
}

// Beast 1.81 asserts when a last chunk is resumed with fewer than five bytes at hand.
TEST(RequestParser, TakesALastChunkWhoseLineEndsArriveOneByOne) {
  RequestParser parser;
  std::string pending;
  // The cuts are chosen, so FeedInPieces does not fit. If the parser leaves the last chunk unused
  // until it is whole, pending grows from three bytes to four and then to the five of "0\r\n\r\n".
  for (const char* piece : {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", "0\r\n", "\r", "\n"}) {
    pending += piece;
    pending.erase(0, parser.feed(pending));
  }
  ASSERT_TRUE(parser.complete());
  EXPECT_EQ(parser.take()->body, "");
}

// Merged into the headers, this trailer would add a second Host and a Range the request never had.
TEST(RequestParser, KeepsTrailerFieldsOutOfTheHeaders) {
  RequestParser parser;
  parser.feed(
      "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\nHost: y\r\nRange: "
      "bytes=0-0\r\n\r\n");
  ASSERT_TRUE(parser.complete());
  auto request = parser.take();
  EXPECT_EQ(request->body, "a");
  EXPECT_EQ(request->headers.get("Host"), "x");
  EXPECT_FALSE(request->headers.has("Range"));
}

// Whatever the client sends, the bytes the parser leaves unused (which the connection holds) stay
// within the header limit, and the request fails once chunk lines, extensions or trailers outgrow it.
TEST(RequestParser, ChunkLinesAndTrailersCountAgainstTheHeaderLimit) {
  // Small limits keep the inputs short. The chunk size 3e8 is 1000 in hexadecimal, exactly the
  // body limit, so the size line of one more byte is enough for the 413.
  const RequestParser::Limits limits{.header = 300, .body = 1000};
  const std::string head = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::string tinyChunks;
  // Sixty chunks carry 60 bytes of data, far below the body limit, but five bytes of framing each,
  // 300 in all. Only counting the framing across chunks can refuse them.
  for (int i = 0; i < 60; ++i) tinyChunks += "1\r\na\r\n";
  struct Case {
    const char* name;
    std::string body;
    int status;  // 0: complete
  } cases[] = {
      {"endless chunk extension", "1;a=" + std::string(5000, 'b'), 431},
      {"endless chunk size", std::string(5000, '0'), 431},
      {"endless trailer", "1\r\na\r\n0\r\nX: " + std::string(5000, 'b'), 431},
      {"endless trailer section", "0\r\n" + std::string(5000, 'b'), 431},
      {"chunk lines adding up", tinyChunks + "0\r\n\r\n", 431},
      {"chunk lines within the limit", "1;a=b\r\na\r\n10\r\n" + std::string(16, 'c') + "\r\n0\r\nX: y\r\n\r\n", 0},
      {"body at the limit", "3e8\r\n" + std::string(1000, 'd') + "\r\n0\r\n\r\n", 0},
      {"body past the limit", "3e8\r\n" + std::string(1000, 'd') + "\r\n1\r\n", 413},
  };
  for (const auto& c : cases) {
    // The largest piece exceeds every input, so everything arrives in one call.
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{100000}}) {
      RequestParser parser(limits);
      std::string input = head + c.body;
      std::string pending;
      std::size_t mostHeld = 0;
      // The loop of FeedInPieces, repeated here to measure pending after each feed.
      for (std::size_t at = 0; at < input.size() && !parser.complete() && !parser.failed(); at += piece) {
        pending += input.substr(at, piece);
        pending.erase(0, parser.feed(pending));
        mostHeld = std::max(mostHeld, pending.size());
      }
      EXPECT_EQ(parser.failureStatus(), c.status) << c.name << ", pieces of " << piece;
      EXPECT_EQ(parser.complete(), c.status == 0) << c.name << ", pieces of " << piece;
      // One piece is allowed on top because the parser can refuse only after the piece has been
      // added. Byte by byte the bound is 301; the largest piece leaves it loose.
      EXPECT_LE(mostHeld, limits.header + piece) << c.name << ", pieces of " << piece;
    }
  }
}

TEST(RequestParser, TellsATargetTooLongFromAHeaderBlockTooLarge) {
  // In the third row no line passes 100 bytes, but the whole header is 16 + 9 + 23 + 83 + 2 = 133,
  // so the lines must be counted together. The last row comes to 87 and passes, with a
  // failureStatus() of 0.
  const RequestParser::Limits limits{.header = 100, .body = 100};
  struct Case {
    std::string input;
    int status;
  } cases[] = {
      {"GET /" + std::string(200, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
      {"GET / HTTP/1.1\r\nHost: x\r\nX: " + std::string(200, 'a') + "\r\n\r\n", 431},
      {"GET / HTTP/1.1\r\nHost: x\r\n" + std::string(20, 'a') + ":\r\n" + std::string(80, 'b') + ":\r\n\r\n", 431},
      {"GET /" + std::string(60, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 0},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {std::size_t{1}, c.input.size()}) {
      RequestParser parser(limits);
      FeedInPieces(parser, c.input, piece);
      EXPECT_EQ(parser.failureStatus(), c.status) << c.input.substr(0, 30) << ", pieces of " << piece;
    }
  }
}

}  // namespace
