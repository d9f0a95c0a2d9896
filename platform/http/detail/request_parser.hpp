#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "platform/errors/error.hpp"
#include "platform/http/request.hpp"

namespace platform::http::detail {

// Reads one HTTP/1.x request from bytes as they arrive. A request that breaks a rule or a limit fails
// with the status to answer it with, and the outcome never depends on how the bytes were cut.
//
// Whatever a proxy in front could frame differently is refused: a Transfer-Encoding other than
// "chunked" alone (501 where only codings before a final "chunked" are unknown, else 400), both
// Content-Length and Transfer-Encoding, differing lengths, a missing, repeated or malformed Host,
// bare CR or LF, control bytes in fields. A Transfer-Encoding in HTTP/1.0 is read, and the connection
// is not kept alive after it.
//
// Limits: the header block, the chunk-size lines and the trailers together count against the header
// limit (431; 414 when the request line alone outgrows it), the body against the body limit (413), so
// a request never holds more than the two limits.
class RequestParser {
 public:
  static constexpr std::size_t HeaderLimit = 1024 * 1024;
  static constexpr std::size_t BodyLimit = 256 * 1024;

  struct Limits {
    std::size_t header = HeaderLimit;
    std::size_t body = BodyLimit;
  };

  RequestParser();
  explicit RequestParser(Limits limits);
  ~RequestParser();
  RequestParser(const RequestParser&) = delete;
  RequestParser& operator=(const RequestParser&) = delete;

  // Parses from the front of the bytes and returns how many it used. Empty lines before the request
  // line are skipped. The bytes left unused (a line not yet whole) must be offered again, at the front
  // of the next call, together with the bytes that follow.
  std::size_t feed(std::string_view bytes);

  bool headerDone() const;
  bool complete() const;
  bool failed() const noexcept { return failureStatus_ != 0; }
  // 400, 413, 414, 431, 501 or 505 once failed, else 0.
  int failureStatus() const noexcept { return failureStatus_; }
  // The client waits for "100 Continue" before it sends the body.
  bool expectsContinue() const;
  // The client is willing to send another request on the connection after this one.
  bool keepAlive() const;

  // The request once complete.
  Result<Request> take();
  // The request once complete, its body joined, left in the parser: its storage serves the next
  // request after reset().
  Request& request();
  // Makes the parser ready for the next request on the connection; what it allocated is kept.
  void reset();

 private:
  struct Impl;

  std::size_t feedHeader(std::string_view bytes);
  std::size_t scanHeaderLines(std::string_view window);
  void forgetScanned(std::size_t used);
  std::size_t feedBody(std::string_view bytes);
  void checkHeader();
  void refuse(int status) noexcept { failureStatus_ = status; }

  std::unique_ptr<Impl> impl_;
  int failureStatus_ = 0;
};

// Fills path, rawPath and rawQuery from a request-target in origin, absolute, authority (CONNECT)
// or asterisk form; false when the target is none of them or its path has a bad escape.
bool SplitTarget(std::string_view method, std::string_view target, Request& out);

// A Host field value: an empty one, or host[:port] with a registered name, an IPv4 address or a
// bracketed IPv6 (or future) literal, and a port of digits.
bool IsValidHost(std::string_view value);

}  // namespace platform::http::detail
