/*
 * Turns a handler's status, fields and body pieces into the buffers of one HTTP answer. The first
 * status or write freezes the fields, append gathers body pieces in pending_, and once enough
 * copied bytes wait there, commit settles framing and connection and serializes the head.
 * close_batch then moves head and pieces to output_, which flush hands to the connection, so
 * writing and sending are separate steps. finish closes the last batch and has to be followed by a
 * flush for its bytes to leave. A failed send stays in failure_ and an abort in aborted_, and both
 * turn later writes away.
 */
#include "platform/http/server_response_writer.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>

#include "platform/http/http_date.hpp"
#include "platform/http/detail/response_head.hpp"

namespace platform::http {

namespace {

// Smaller pieces of lasting bytes are copied: a copy costs less than one more piece to send.
constexpr std::size_t kSmallestUncopiedPiece = 512;

// The number must fill the whole text: "12" gives 12, while "", "12 ", "-1" and a value beyond 64
// bits give nothing.
std::optional<std::uint64_t> parse_length(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Chunk sizes are hexadecimal: 8193 bytes become "2001" and a line end.
std::string chunk_size_line(std::size_t size) {
  char digits[32];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, size, 16);
  return std::string(digits, end) + "\r\n";
}

}  // namespace

ServerResponseWriter::ServerResponseWriter(ResponseOutput& output, ResponseContext context)
    : out_(output), context_(std::move(context)) {}

std::string ServerResponseWriter::description() const {
  // Keeps a very long request target from flooding a diagnostic line.
  constexpr std::size_t kLongestTargetShown = 200;
  const Request& r = *context_.request;
  return r.method + " " + r.target.substr(0, kLongestTargetShown) + " from " + r.remote_address;
}

void ServerResponseWriter::note(const std::string& line) const {
  if (context_.diagnostics != nullptr && *context_.diagnostics) (*context_.diagnostics)(line);
}

// The first status wins, whether it was set here or by a write that implied 200; a later one is
// only reported.
void ServerResponseWriter::write_status(int code) {
  if (aborted_) return;
  if (status_ != 0) {
    note("http: superfluous status write on " + description() + ": " + std::to_string(code) + " ignored, " +
         std::to_string(status_) + " stays");
    return;
  }
  // The status line has room for exactly three digits, so 99 or 1000 is replaced before it is
  // stored.
  if (code < 100 || code > 999) {
    note("http: invalid status code " + std::to_string(code) + " on " + description() + ", 500 sent instead");
    code = 500;
  }
  fix_status(code);
}

// Freezes the answer's fields. Framing and content type are decided later, but from this snapshot.
void ServerResponseWriter::fix_status(int code) {
  status_ = code;
  // Later edits have no effect, so the handler's fields are taken over rather than copied.
  sent_headers_ = std::move(headers_);
  // A moved-from object has no promised content, so headers_ is set back to a known empty state
  // for a handler that goes on editing it.
  headers_ = Headers();
  sniff_ = !sent_headers_.has("Content-Type");
  if (auto length = sent_headers_.get("Content-Length")) {
    declared_length_ = parse_length(*length);
    // An unreadable length is dropped, and the framing is then chosen as though none had been
    // declared.
    if (!declared_length_) sent_headers_.erase("Content-Length");
  }
}

Status ServerResponseWriter::write(std::string_view bytes) { return append(bytes, false); }

// From 512 bytes on only a view is queued, so the caller's bytes must stay unchanged until the
// flush that sends them.
Status ServerResponseWriter::write_static(std::string_view bytes) {
  return append(bytes, bytes.size() >= kSmallestUncopiedPiece);
}

Status ServerResponseWriter::append(std::string_view bytes, bool lasting) {
  const std::size_t size = bytes.size();
  if (aborted_) return fail("http: request aborted");
  if (!failure_) return failure_;
  // A write without a status means 200. This precedes the size test, so even an empty write fixes
  // the status and fields.
  if (status_ == 0) fix_status(200);
  if (size == 0) return {};
  if (!StatusAllowsBody(status_)) return fail("http: response status " + std::to_string(status_) + " allows no body");
  // The piece is refused whole: with 10 declared and 8 written, a write of 3 fails and the count
  // stays at 8.
  if (declared_length_ && body_bytes_ + size > *declared_length_) {
    return fail("http: wrote more than the declared Content-Length");
  }
  body_bytes_ += size;
  if (sniff_ && first_bytes_.size() < SniffLength) {
    first_bytes_.append(bytes.substr(0, SniffLength - first_bytes_.size()));
  }
  // For HEAD the bytes are counted and sniffed but not kept. Nothing fills the buffer, so the head
  // waits for finish, which knows the full length.
  if (context_.head) return {};
  if (pending_.capacity() == 0) pending_.reserve(8);
  if (lasting) {
    pending_.emplace_back(bytes);
  } else {
    // Counts copied bytes only; views take no buffer space and do not by themselves bring on a
    // batch.
    pending_owned_ += size;
    // Copied bytes may join the last piece only if that is a string; after a view a new string
    // starts, which keeps the body in order.
    if (pending_.empty() || !std::holds_alternative<std::string>(pending_.back())) {
      // Room for a whole buffer at once: a page written in many small pieces grows it only then.
      pending_.emplace_back(std::string());
      std::get<std::string>(pending_.back()).reserve(std::max(size, kBufferSize + 1));
    }
    std::get<std::string>(pending_.back()).append(bytes);
  }
  pending_bytes_ += size;
  // Exactly 8192 copied bytes still wait; one more closes a batch. An answer that stays within the
  // limit can get its Content-Length in finish.
  if (pending_owned_ <= kBufferSize) return {};
  if (!committed_) commit(false);
  close_batch(false);
  return {};
}

// Runs once per answer. handler_done says that body_bytes_ is final and may be sent as the length.
void ServerResponseWriter::commit(bool handler_done) {
  committed_ = true;
  Headers& headers = sent_headers_;
  if (!headers.has("Date")) headers.set("Date", CurrentHttpDate());
  if (StatusAllowsBody(status_) && !headers.has("Content-Type") && body_bytes_ > 0) {
    headers.set("Content-Type", DetectContentType(first_bytes_));
  }
  choose_framing(handler_done);
  choose_connection();
  head_ = SerializeHead(context_.version, status_, headers);
}

void ServerResponseWriter::choose_framing(bool handler_done) {
  Headers& headers = sent_headers_;
  // The framing is decided here alone, so a handler's own Transfer-Encoding must not contradict
  // it.
  headers.erase("Transfer-Encoding");
  if (!StatusAllowsBody(status_)) {
    framing_ = Framing::no_body;
  } else if (declared_length_) {
    framing_ = Framing::content_length;
  } else if (handler_done) {
    framing_ = Framing::content_length;
    headers.set("Content-Length", std::to_string(body_bytes_));
  } else if (context_.version >= 11) {
    framing_ = Framing::chunked;
    headers.set("Transfer-Encoding", "chunked");
  } else {
    // HTTP/1.0 knows no chunks, so the end of the connection has to mark the end of the body.
    framing_ = Framing::until_close;
  }
}

// Needs the framing chosen first, because a body that ends with the connection rules out keeping
// it alive.
void ServerResponseWriter::choose_connection() {
  Headers& headers = sent_headers_;
  auto asked = headers.get("Connection");
  bool handler_closes = asked && EqualsIgnoringCase(*asked, "close");
  bool shutting_down = context_.shutting_down != nullptr && context_.shutting_down->load();
  keep_alive_ = context_.client_keeps_alive && !handler_closes && !shutting_down && framing_ != Framing::until_close;
  if (keep_alive_) {
    // HTTP/1.1 connections persist unless told otherwise and HTTP/1.0 ones close, so only the
    // departure from each default is stated.
    if (context_.version < 11) headers.set("Connection", "keep-alive");
  } else if (context_.version >= 11) {
    headers.set("Connection", "close");
  } else {
    headers.erase("Connection");
  }
}

// Queues one batch in wire order. Ten chunked bytes give "a" and a line end, the pieces, a line
// end, and after the last batch the zero chunk.
void ServerResponseWriter::close_batch(bool last) {
  constexpr std::size_t kTypicalPieces = 8;
  output_.reserve(kTypicalPieces);
  if (!head_.empty()) output_.emplace_back(std::move(head_));
  head_.clear();
  bool chunked = framing_ == Framing::chunked;
  // An empty batch must not write a size line, since a chunk of size 0 would end the body early.
  if (chunked && pending_bytes_ > 0) output_.emplace_back(chunk_size_line(pending_bytes_));
  for (auto& piece : pending_) output_.push_back(std::move(piece));
  if (chunked && pending_bytes_ > 0) output_.emplace_back(std::string("\r\n"));
  if (chunked && last) output_.emplace_back(std::string("0\r\n\r\n"));
  pending_.clear();
  pending_bytes_ = pending_owned_ = 0;
  if (!last) return;
  // A body shorter than its declared length leaves the client nothing to tell where the next answer begins.
  bool short_body = declared_length_ && !context_.head && body_bytes_ < *declared_length_;
  last_keeps_alive_ = keep_alive_ && !short_body;
}

boost::asio::awaitable<Status> ServerResponseWriter::flush() {
  if (aborted_) co_return fail("http: request aborted");
  if (!failure_) co_return failure_;
  if (output_.empty()) co_return Status{};
  // The result is kept, so after a failed send later writes and flushes return the same error
  // without trying again.
  failure_ = co_await out_.send(output_);
  output_.clear();
  co_return failure_;
}

// Drops what is queued but cannot recall what was already sent. finish then adds no ending, which
// leaves a started answer visibly incomplete.
void ServerResponseWriter::abort_request(std::string_view reason) {
  if (aborted_) return;
  aborted_ = true;
  note("http: request aborted (" + description() + "): " + std::string(reason));
  pending_.clear();
  output_.clear();
}

void ServerResponseWriter::finish() {
  if (aborted_) return;
  if (status_ == 0) fix_status(200);
  if (!committed_) commit(true);
  // Nothing more can be written; the connection closes instead of sending the rest.
  if (!failure_) {
    aborted_ = true;
    output_.clear();
    return;
  }
  close_batch(true);
}

}  // namespace platform::http
