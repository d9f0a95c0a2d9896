#pragma once

#include <cstddef>
#include <limits>
#include <string>

#include "platform/http/response_writer.hpp"

namespace platform::http {

// A ResponseWriter that keeps the answer in memory, with the same status and content-type rules as
// the server's writer. For tests of everything above the HTTP layer; it can be told to fail once a
// number of body bytes have been written.
class ResponseRecorder : public ResponseWriter {
 public:
  Headers& header() override { return headers_; }
  void write_status(int code) override;
  Status write(std::string_view bytes) override;
  void abort_request(std::string_view reason) override { abort_reason_ = std::string(reason); }

  // Every write that would take the body past this many bytes writes what fits, then fails.
  void fail_after(std::size_t bytes) { fail_after_ = bytes; }

  int status() const noexcept { return status_ == 0 ? 200 : status_; }
  // The header fields as they were when the status was fixed, with the sniffed content type.
  Headers sent_headers() const;
  const std::string& body() const noexcept { return body_; }
  int ignored_status_writes() const noexcept { return ignored_status_writes_; }
  // The reason given to abort_request, empty when the request was not aborted.
  const std::string& abort_reason() const noexcept { return abort_reason_; }

 private:
  void commit(int code);

  Headers headers_;
  Headers sent_headers_;
  bool committed_ = false;
  int status_ = 0;
  int ignored_status_writes_ = 0;
  std::string body_;
  std::string abort_reason_;
  std::size_t fail_after_ = std::numeric_limits<std::size_t>::max();
};

}  // namespace platform::http
