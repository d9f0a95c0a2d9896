#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/http/response_writer.hpp"

namespace platform::http {

// A ResponseWriter that keeps the answer in memory, for tests of everything above the HTTP layer. It is
// the server's own writer over an in-memory connection, so it takes and refuses what the server does:
// a status outside 100-999 becomes 500, a status that allows no body (1xx, 204, 304) refuses body
// bytes, a declared Content-Length caps the body, the content type is sniffed when none was set, and
// after abortRequest nothing more is taken. It can be told to fail once a number of body bytes have
// been written, as a client that went away makes the server's writes fail.
//
// Reading the status, the header fields or the body completes the answer, as the server completes it
// when the handler returns; nothing may be written after.
class ResponseRecorder : public ResponseWriter {
 public:
  ResponseRecorder();
  // The answer to a request of this method: for "HEAD" the body is counted and left out, as the
  // server leaves it out. Without a method, every body byte is kept.
  explicit ResponseRecorder(std::string_view method);
  ~ResponseRecorder() override;
  ResponseRecorder(ResponseRecorder&&) noexcept;
  ResponseRecorder& operator=(ResponseRecorder&&) noexcept;

  Headers& header() override;
  void writeStatus(int code) override;
  Status write(std::string_view bytes) override;
  Status writeStatic(std::string_view bytes) override;
  boost::asio::awaitable<Status> flush() override;
  void abortRequest(std::string_view reason) override;

  // Every write that would take the body past this many bytes writes what fits, then fails.
  void failAfter(std::size_t bytes);

  int status() const;
  // The header fields as the server sends them: the handler's as they were when the status was fixed,
  // with the Date, Content-Type, Content-Length or Transfer-Encoding and Connection the server adds.
  const Headers& sentHeaders() const;
  // The body as the client reads it, its chunks joined.
  const std::string& body() const;
  // The body bytes taken, also those of a HEAD answer that are left out of body().
  std::uint64_t bodyBytes() const;
  int ignoredStatusWrites() const;
  // The reason given to abortRequest, empty when the request was not aborted.
  const std::string& abortReason() const;

 private:
  struct Exchange;

  Status take(std::string_view bytes, bool lasting);
  // The exchange, its answer completed.
  const Exchange& completed() const;

  std::unique_ptr<Exchange> exchange_;
};

}  // namespace platform::http
