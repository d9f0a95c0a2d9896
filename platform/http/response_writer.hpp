#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <string_view>

#include "platform/errors/error.hpp"
#include "platform/http/headers.hpp"

namespace platform::http {

// What a handler writes its answer into. The status is fixed by the first writeStatus, or by the
// first write (then 200); a later writeStatus changes nothing and is noted in the server's
// diagnostics. When no "Content-Type" was set before the first write, it is sniffed from the first
// bytes written.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  // The header fields to send; changes made after the headers went out have no effect.
  virtual Headers& header() = 0;
  virtual void writeStatus(int code) = 0;
  // Appends to the body. Fails when the client can no longer be written to.
  virtual Status write(std::string_view bytes) = 0;
  // Like write, for bytes that outlive the response (the program image): may be sent without copying.
  virtual Status writeStatic(std::string_view bytes) { return write(bytes); }
  // Sends what has been written so far and waits until the client has taken it. A handler that
  // writes a long body calls it between parts, so that the response never holds the whole body.
  // Fails as write does.
  virtual boost::asio::awaitable<Status> flush();
  // Gives the request up without a regular answer: nothing more is sent, the connection is closed, and
  // the reason is noted in the server's diagnostics. The handler returns right after.
  virtual void abortRequest(std::string_view reason) = 0;
};

// How many of a body's first bytes DetectContentType looks at.
inline constexpr std::size_t SniffLength = 512;

// The content type of a body by the WHATWG MIME Sniffing rules for an unknown type, looking at no
// more than the first SniffLength bytes.
std::string_view DetectContentType(std::string_view firstBytes);

}  // namespace platform::http
