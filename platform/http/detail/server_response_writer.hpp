#pragma once

#include <array>
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/http/diagnostic_sink.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response_writer.hpp"
#include "platform/memory/spares.hpp"

namespace platform::http::detail {

// What the writer needs to know of the request it answers.
struct ResponseContext {
  unsigned version = 11;
  bool head = false;                 // the body is counted and left out
  bool clientKeepsAlive = false;     // the client offered to send another request
  const Request* request = nullptr;  // named in diagnostics
  const std::atomic<bool>* shuttingDown = nullptr;
  const DiagnosticSink* diagnostics = nullptr;  // none: nothing is noted
};

// How a diagnostic line about a status written after the first begins.
inline constexpr std::string_view SuperfluousStatusNote = "http: superfluous status write";

// Bytes owned by the response, or bytes that outlive it (sent without a copy).
using ResponsePiece = std::variant<std::string, std::string_view>;

// Where a writer's bytes go: the client's connection.
class ResponseOutput {
 public:
  virtual ~ResponseOutput() = default;
  // Writes the pieces in one go; fails with the reason the client can no longer be written to.
  virtual boost::asio::awaitable<Status> send(const std::vector<ResponsePiece>& pieces) = 0;
};

// The writer a handler gets from the server, used on the I/O thread that runs the handler. It
// holds back the first bytes so that a short answer goes out with "Content-Length" in one piece;
// a longer one is sent chunked (HTTP/1.1) or up to the close of the connection (HTTP/1.0). Bytes
// leave when the handler flushes or returns, head and body together.
class ServerResponseWriter : public ResponseWriter {
 public:
  static constexpr std::size_t BufferSize = 8 * 1024;

  ServerResponseWriter(ResponseOutput& output, ResponseContext context);
  // A writer to restart() before use.
  ServerResponseWriter() = default;

  // Begins the answer to another request; the storage of the last answer is kept for this one.
  void restart(ResponseOutput& output, ResponseContext context);

  Headers& header() override { return headerSets_[edited_]; }
  void writeStatus(int code) override;
  Status write(std::string_view bytes) override;
  Status writeStatic(std::string_view bytes) override;
  boost::asio::awaitable<Status> flush() override;
  void abortRequest(std::string_view reason) override;

  // Completes the answer once the handler has returned; what is left to send is then in output().
  void finish();
  // The bytes ready to go out, head first.
  const std::vector<ResponsePiece>& output() const noexcept { return output_; }
  // After finish: whether nothing more may be sent and the connection must close at once.
  bool aborted() const noexcept { return aborted_; }
  // After finish: whether the connection may serve another request once the output is sent.
  bool keepsAlive() const noexcept { return lastKeepsAlive_; }
  // The status once fixed, else 0.
  int status() const noexcept { return status_; }
  // The header fields to send, as they were when the status was fixed; once the head is made (after
  // finish, say), with the fields the writer adds: Date, the sniffed Content-Type, the framing, Connection.
  const Headers& sentHeaders() const noexcept { return headerSets_[1 - edited_]; }
  // The body bytes taken, also those of an answer to HEAD, which are left out.
  std::uint64_t bodyBytes() const noexcept { return bodyBytes_; }

 private:
  enum class Framing { NoBody, ContentLength, Chunked, UntilClose };
  // The buffers of sent pieces are kept for the next ones, unless they grew large.
  struct SmallEnough {
    bool operator()(const std::string& buffer) const noexcept { return buffer.capacity() <= 4 * BufferSize; }
  };
  static constexpr std::size_t MostSpareStrings = 4;

  std::string description() const;
  void note(const std::string& line) const;
  void fixStatus(int code);
  // Lasting bytes outlive the response and are sent from where they are.
  Status append(std::string_view bytes, bool lasting);
  void commit(bool handlerDone);
  void chooseFraming(bool handlerDone);
  void chooseConnection();
  void closeBatch(bool last);
  std::string spareString(std::size_t room);
  void recycle(std::vector<ResponsePiece>& pieces);

  ResponseOutput* out_ = nullptr;
  ResponseContext context_;
  // What the handler edits, and the other one the fields as they were when the status was fixed:
  // fixing the status turns the one into the other by the index, without moving a field.
  std::array<Headers, 2> headerSets_;
  std::size_t edited_ = 0;
  Headers& sentFields() noexcept { return headerSets_[1 - edited_]; }
  int status_ = 0;
  bool committed_ = false;
  bool aborted_ = false;
  bool keepAlive_ = false;
  bool lastKeepsAlive_ = false;
  Framing framing_ = Framing::ContentLength;
  std::optional<std::uint64_t> declaredLength_;
  std::string head_;                    // the serialized status line and headers, until sent
  std::vector<ResponsePiece> pending_;  // body bytes not yet framed
  std::size_t pendingBytes_ = 0;
  std::size_t pendingOwned_ = 0;
  std::vector<ResponsePiece> output_;  // framed bytes, ready to send
  std::uint64_t bodyBytes_ = 0;
  bool sniff_ = false;      // no content type was set: it is sniffed from the first bytes
  std::string firstBytes_;  // what the content type is sniffed from
  Status failure_;
  memory::Spares<std::string, SmallEnough> spareStrings_{MostSpareStrings};  // emptied buffers of sent pieces
};

}  // namespace platform::http::detail
