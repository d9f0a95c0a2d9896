#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/response_channel.hpp"
#include "platform/http/response_writer.hpp"

namespace platform::http {

// What the writer needs to know of the request it answers.
struct ResponseContext {
  unsigned version = 11;
  bool head = false;                // the body is counted and left out
  bool client_keeps_alive = false;  // the client offered to send another request
  std::string description;          // names the request in diagnostics
  const std::atomic<bool>* shutting_down = nullptr;
};

// The writer a handler gets from the server, used on the worker thread that runs the handler. It
// holds back the first bytes so that a short answer goes out with "Content-Length" in one piece;
// a longer one is sent chunked (HTTP/1.1) or up to the close of the connection (HTTP/1.0).
class ServerResponseWriter : public ResponseWriter {
 public:
  static constexpr std::size_t kBufferSize = 8 * 1024;

  ServerResponseWriter(ResponseChannel& channel, ResponseContext context);

  Headers& header() override { return headers_; }
  void write_status(int code) override;
  Status write(std::string_view bytes) override;
  Status write_static(std::string_view bytes) override;
  void abort_request(std::string_view reason) override;

  // Sends the rest of the answer once the handler has returned.
  void finish();

 private:
  enum class Framing { no_body, content_length, chunked, until_close };

  void fix_status(int code);
  Status append(ResponseChannel::Piece piece, std::size_t size);
  void commit(bool handler_done);
  void choose_framing(bool handler_done);
  void choose_connection();
  Status flush(bool last);

  ResponseChannel& channel_;
  ResponseContext context_;
  Headers headers_;       // what the handler edits
  Headers sent_headers_;  // as they were when the status was fixed
  int status_ = 0;
  bool committed_ = false;
  bool aborted_ = false;
  bool keep_alive_ = false;
  Framing framing_ = Framing::content_length;
  std::optional<std::uint64_t> declared_length_;
  std::string head_;  // the serialized status line and headers, until sent
  std::vector<ResponseChannel::Piece> pending_;
  std::size_t pending_bytes_ = 0;
  std::size_t pending_owned_ = 0;
  std::uint64_t body_bytes_ = 0;
  std::string first_bytes_;  // what the content type is sniffed from
  Status failure_;
};

}  // namespace platform::http
