#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/response_writer.hpp"

namespace platform::http {

// A ResponseWriter that keeps the answer in memory, with the same status, body and content-type rules
// as the server's writer: a status outside 100-999 becomes 500, a status that allows no body (1xx,
// 204, 304) refuses body bytes, a declared Content-Length caps the body, and after abortRequest
// nothing more is taken. For tests of everything above the HTTP layer; it can be told to fail once a
// number of body bytes have been written.
class ResponseRecorder : public ResponseWriter {
 public:
  ResponseRecorder() = default;
  // The answer to a request of this method: for "HEAD" the body is counted and left out, as the
  // server leaves it out. Without a method, every body byte is kept.
  explicit ResponseRecorder(std::string_view method) : head_(method == "HEAD") {}

  Headers& header() override { return headers_; }
  void writeStatus(int code) override;
  Status write(std::string_view bytes) override;
  void abortRequest(std::string_view reason) override;

  // Every write that would take the body past this many bytes writes what fits, then fails.
  void failAfter(std::size_t bytes) { failAfter_ = bytes; }

  int status() const noexcept { return status_ == 0 ? 200 : status_; }
  // The header fields as they were when the status was fixed, with the sniffed content type.
  Headers sentHeaders() const;
  const std::string& body() const noexcept { return body_; }
  // The body bytes taken, also those of a HEAD answer that are left out of body().
  std::uint64_t bodyBytes() const noexcept { return bodyBytes_; }
  int ignoredStatusWrites() const noexcept { return ignoredStatusWrites_; }
  // The reason given to abortRequest, empty when the request was not aborted.
  const std::string& abortReason() const noexcept { return abortReason_; }

 private:
  void commit(int code);

  bool head_ = false;
  Headers headers_;
  Headers sentHeaders_;
  bool committed_ = false;
  bool aborted_ = false;
  int status_ = 0;
  int ignoredStatusWrites_ = 0;
  std::optional<std::uint64_t> declaredLength_;
  std::string body_;
  std::uint64_t bodyBytes_ = 0;
  std::string firstBytes_;  // what the content type is sniffed from
  std::string abortReason_;
  std::size_t failAfter_ = std::numeric_limits<std::size_t>::max();
};

}  // namespace platform::http
