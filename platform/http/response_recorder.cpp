/*
 * Runs a handler's answer through the server's own writer and keeps the resulting bytes in a
 * string. Writes go through take, which applies the failure point; flushed bytes arrive in
 * Exchange::send. The first read of the status, header fields or body finishes the writer, appends
 * its remaining output and strips the head and any chunk framing to get the body. From then on
 * write and writeStatic are refused.
 */
#include "platform/http/response_recorder.hpp"

#include <algorithm>
#include <limits>
#include <variant>
#include <vector>

#include "platform/http/detail/message_body.hpp"
#include "platform/http/detail/server_response_writer.hpp"
#include "platform/http/request.hpp"

namespace platform::http {

namespace {

void Append(std::string& out, const std::vector<detail::ResponsePiece>& pieces) {
  for (const auto& piece : pieces) std::visit([&](const auto& bytes) { out.append(bytes); }, piece);
}

// The body of a whole answer as the writer framed it: after the head, as it stands or in chunks.
std::string BodyOf(std::string_view answer, const Headers& sentHeaders) {
  // The first blank line ends the head, and the 4 below skips its bytes. A chunked
  // "5\r\nhello\r\n0\r\n\r\n" after it comes back as "hello".
  const std::size_t headEnd = answer.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) return {};
  const std::string_view framed = answer.substr(headEnd + 4);
  if (!sentHeaders.has("Transfer-Encoding")) return std::string(framed);
  constexpr std::size_t NoLimit = std::numeric_limits<std::size_t>::max();
  auto chunks = detail::MessageBody::Chunked(NoLimit, NoLimit);
  chunks.feed(framed);
  return chunks.take();
}

}  // namespace

// One request's exchange: the server's writer and the in-memory connection it writes to.
struct ResponseRecorder::Exchange : detail::ResponseOutput {
  // The writer and the diagnostics lambda refer to this object, so it must keep its address.
  // Moving a recorder passes on the unique_ptr and leaves the exchange in place.
  explicit Exchange(std::string_view method) {
    request.method = method;
    diagnostics = [this](std::string_view line) { notes.emplace_back(line); };
    writer.restart(
        *this, {.head = method == "HEAD", .clientKeepsAlive = true, .request = &request, .diagnostics = &diagnostics});
  }

  boost::asio::awaitable<Status> send(const std::vector<detail::ResponsePiece>& pieces) override {
    // Copies the bytes, so a piece need not outlive the call. Success is reported every time;
    // simulated failures come from take.
    Append(sent, pieces);
    co_return Status{};
  }

  // Completes the answer as the server does once the handler has returned, and reads it back.
  void complete() {
    if (completed) return;
    // Set before finishing, so that a second read does not append the output again.
    completed = true;
    writer.finish();
    // An aborted answer gets no body, even if parts of it were flushed earlier.
    if (writer.aborted()) return;
    Append(sent, writer.output());
    body = BodyOf(sent, writer.sentHeaders());
  }

  Request request;
  DiagnosticSink diagnostics;
  std::vector<std::string> notes;
  detail::ServerResponseWriter writer;
  std::string sent;  // what the client received
  bool completed = false;
  std::string body;
  std::uint64_t bodyTaken = 0;
  std::size_t failAfter = std::numeric_limits<std::size_t>::max();
  std::string abortReason;
};

ResponseRecorder::ResponseRecorder() : ResponseRecorder(std::string_view()) {}
ResponseRecorder::ResponseRecorder(std::string_view method) : exchange_(std::make_unique<Exchange>(method)) {}
ResponseRecorder::~ResponseRecorder() = default;
ResponseRecorder::ResponseRecorder(ResponseRecorder&&) noexcept = default;
ResponseRecorder& ResponseRecorder::operator=(ResponseRecorder&&) noexcept = default;

Headers& ResponseRecorder::header() { return exchange_->writer.header(); }

void ResponseRecorder::writeStatus(int code) { exchange_->writer.writeStatus(code); }

Status ResponseRecorder::write(std::string_view bytes) { return take(bytes, false); }

Status ResponseRecorder::writeStatic(std::string_view bytes) { return take(bytes, true); }

// What fits below the failure point goes to the server's writer, which takes or refuses it.
Status ResponseRecorder::take(std::string_view bytes, bool lasting) {
  Exchange& x = *exchange_;
  if (x.completed) return Fail("http: the answer was read already");
  // The min keeps the subtraction from wrapping when the limit is set below what was already
  // taken. With failAfter 10 and 8 bytes taken, a write of 5 passes 2 on and fails; a write of
  // exactly 2 succeeds.
  const std::size_t room = x.failAfter - std::min<std::uint64_t>(x.failAfter, x.bodyTaken);
  const std::string_view taken = bytes.substr(0, room);
  Status written = lasting ? x.writer.writeStatic(taken) : x.writer.write(taken);
  if (!written) return written;
  // Counted once the writer has accepted them, so refused bytes use up no room.
  x.bodyTaken += taken.size();
  if (taken.size() < bytes.size()) return Fail("write: broken pipe");
  return {};
}

boost::asio::awaitable<Status> ResponseRecorder::flush() { return exchange_->writer.flush(); }

void ResponseRecorder::abortRequest(std::string_view reason) {
  Exchange& x = *exchange_;
  // Asked before the writer is told, so that the first reason is kept when a handler aborts twice.
  if (!x.writer.aborted()) x.abortReason = std::string(reason);
  x.writer.abortRequest(reason);
}

void ResponseRecorder::failAfter(std::size_t bytes) { exchange_->failAfter = bytes; }

// Const readers can finish the exchange because constness does not reach through the unique_ptr.
const ResponseRecorder::Exchange& ResponseRecorder::completed() const {
  exchange_->complete();
  return *exchange_;
}

int ResponseRecorder::status() const {
  const int status = completed().writer.status();
  return status == 0 ? 200 : status;
}

const Headers& ResponseRecorder::sentHeaders() const { return completed().writer.sentHeaders(); }

const std::string& ResponseRecorder::body() const { return completed().body; }

// Does not complete the answer, so it can be read between writes.
std::uint64_t ResponseRecorder::bodyBytes() const { return exchange_->writer.bodyBytes(); }

int ResponseRecorder::ignoredStatusWrites() const {
  return static_cast<int>(std::ranges::count_if(
      exchange_->notes, [](const std::string& note) { return note.starts_with(detail::SuperfluousStatusNote); }));
}

const std::string& ResponseRecorder::abortReason() const { return exchange_->abortReason; }

}  // namespace platform::http
