/*
 * Collects what a handler writes and turns it into batches of pieces ready to send. Bytes gather
 * in pending_ until the owned ones outgrow BufferSize or finish() is called; commit() then fixes
 * the head once, and closeBatch() moves head and body, framed, into output_. Sending happens in
 * flush() alone, so it has to run after finish() too, or the last batch stays behind. A failed
 * send or an abort is remembered and makes later writes fail until restart().
 */
#include "platform/http/detail/server_response_writer.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>

#include "platform/http/detail/response_head.hpp"
#include "platform/http/http_date.hpp"
#include "platform/text/decimal.hpp"

namespace platform::http::detail {

namespace {

// Smaller pieces of lasting bytes are copied: a copy costs less than one more piece to send.
constexpr std::size_t SmallestUncopiedPiece = 512;

std::string ChunkSizeLine(std::size_t size) {
  char digits[32];
  // The size goes out in hexadecimal, as chunked framing wants: 4096 bytes give "1000". The digits
  // of a size_t fit the array with room to spare, so ec needs no check.
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, size, 16);
  return std::string(digits, end) + "\r\n";
}

}  // namespace

ServerResponseWriter::ServerResponseWriter(ResponseOutput& output, ResponseContext context)
    : out_(&output), context_(std::move(context)) {}

// Clears all that belonged to the last response but keeps its string buffers for the next. The
// output is held by pointer and not owned, so it must outlive its use here.
void ServerResponseWriter::restart(ResponseOutput& output, ResponseContext context) {
  out_ = &output;
  context_ = std::move(context);
  for (Headers& headers : headerSets_) headers.clear();
  status_ = 0;
  committed_ = aborted_ = keepAlive_ = lastKeepsAlive_ = false;
  framing_ = Framing::ContentLength;
  declaredLength_.reset();
  head_.clear();
  recycle(pending_);
  recycle(output_);
  pendingBytes_ = pendingOwned_ = 0;
  bodyBytes_ = 0;
  sniff_ = false;
  firstBytes_.clear();
  failure_ = Status{};
}

// An empty string with room for the bytes, from the kept buffers where one is large enough.
std::string ServerResponseWriter::spareString(std::size_t room) {
  auto fits = [room](const std::string& buffer) { return buffer.capacity() >= room; };
  std::string spare = spareStrings_.take(fits).value_or(std::string());
  spare.reserve(room);
  return spare;
}

// Empties the pieces, keeping the buffers of those it owned.
void ServerResponseWriter::recycle(std::vector<ResponsePiece>& pieces) {
  for (auto& piece : pieces) {
    auto* owned = std::get_if<std::string>(&piece);
    // A piece that merely refers to lasting bytes has no buffer to keep.
    if (owned == nullptr) continue;
    owned->clear();
    spareStrings_.keep(std::move(*owned));
  }
  pieces.clear();
}

std::string ServerResponseWriter::description() const {
  constexpr std::size_t LongestTargetShown = 200;
  const Request& r = *context_.request;
  return r.method + " " + r.target.substr(0, LongestTargetShown) + " from " + r.remoteAddress;
}

void ServerResponseWriter::note(const std::string& line) const {
  if (context_.diagnostics != nullptr && *context_.diagnostics) (*context_.diagnostics)(line);
}

void ServerResponseWriter::writeStatus(int code) {
  if (aborted_) return;
  if (status_ != 0) {
    note(std::string(SuperfluousStatusNote) + " on " + description() + ": " + std::to_string(code) + " ignored, " +
         std::to_string(status_) + " stays");
    return;
  }
  // The status line needs three digits, so 42 or 1000 becomes 500.
  if (code < 100 || code > 999) {
    note("http: invalid status code " + std::to_string(code) + " on " + description() + ", 500 sent instead");
    code = 500;
  }
  fixStatus(code);
}

void ServerResponseWriter::fixStatus(int code) {
  status_ = code;
  // Later edits have no effect, so the handler's fields are taken over rather than copied.
  edited_ = 1 - edited_;
  // The two sets have just swapped roles: the one the handler edits from here on starts empty, the
  // other is sent.
  headerSets_[edited_].clear();
  sniff_ = !sentFields().has("Content-Type");
  if (auto length = sentFields().get("Content-Length")) {
    declaredLength_ = text::ParseDecimal<std::uint64_t>(*length);
    // A length that does not parse is dropped, and the framing is chosen as if none had been
    // declared.
    if (!declaredLength_) sentFields().erase("Content-Length");
  }
}

Status ServerResponseWriter::write(std::string_view bytes) { return append(bytes, false); }

Status ServerResponseWriter::writeStatic(std::string_view bytes) {
  return append(bytes, bytes.size() >= SmallestUncopiedPiece);
}

Status ServerResponseWriter::append(std::string_view bytes, bool lasting) {
  const std::size_t size = bytes.size();
  if (aborted_) return Fail("http: request aborted");
  if (!failure_) return failure_;
  if (status_ == 0) fixStatus(200);
  if (size == 0) return {};
  if (!StatusAllowsBody(status_)) return Fail("http: response status " + std::to_string(status_) + " allows no body");
  // Checked before anything is counted, so a refused write leaves no trace: with 10 declared and 8
  // written, 3 more fail whole, while 2 would still be taken.
  if (declaredLength_ && bodyBytes_ + size > *declaredLength_) {
    return Fail("http: wrote more than the declared Content-Length");
  }
  bodyBytes_ += size;
  if (sniff_ && firstBytes_.size() < SniffLength) {
    firstBytes_.append(bytes.substr(0, SniffLength - firstBytes_.size()));
  }
  // The bytes are already counted and sniffed, so the head can state the length and type of a body
  // that is not sent. As nothing becomes pending, the head waits for finish(), when the total is
  // known.
  if (context_.head) return {};
  if (pending_.capacity() == 0) pending_.reserve(8);
  if (lasting) {
    pending_.emplace_back(bytes);
  } else {
    pendingOwned_ += size;
    // Bytes join the last piece only if it is an owned string; after a lasting piece a new one
    // begins, which keeps the order of the writes.
    if (pending_.empty() || !std::holds_alternative<std::string>(pending_.back())) {
      // Room for a whole buffer at once: a page written in many small pieces grows it only then.
      pending_.emplace_back(spareString(std::max(size, BufferSize + 1)));
    }
    std::get<std::string>(pending_.back()).append(bytes);
  }
  pendingBytes_ += size;
  // Lasting pieces do not count here, as they take up no buffer. A body of exactly BufferSize
  // owned bytes still waits, and if the handler ends there it gets a Content-Length.
  if (pendingOwned_ <= BufferSize) return {};
  if (!committed_) commit(false);
  closeBatch(false);
  return {};
}

// Runs once per response, before its first batch. The order matters: the connection choice reads
// the framing, and both edit fields, so the head is written last.
void ServerResponseWriter::commit(bool handlerDone) {
  committed_ = true;
  Headers& headers = sentFields();
  if (!headers.has("Date")) headers.set("Date", CurrentHttpDate());
  if (StatusAllowsBody(status_) && !headers.has("Content-Type") && bodyBytes_ > 0) {
    headers.set("Content-Type", DetectContentType(firstBytes_));
  }
  chooseFraming(handlerDone);
  chooseConnection();
  constexpr std::size_t TypicalHeadSize = 256;
  head_ = spareString(TypicalHeadSize);
  AppendHead(head_, context_.version, status_, headers);
}

void ServerResponseWriter::chooseFraming(bool handlerDone) {
  Headers& headers = sentFields();
  // The framing is decided here alone; a handler's own value could contradict the bytes sent.
  headers.erase("Transfer-Encoding");
  if (!StatusAllowsBody(status_)) {
    framing_ = Framing::NoBody;
  } else if (declaredLength_) {
    framing_ = Framing::ContentLength;
  } else if (handlerDone) {
    framing_ = Framing::ContentLength;
    headers.set("Content-Length", std::to_string(bodyBytes_));
  } else if (context_.version >= 11) {
    framing_ = Framing::Chunked;
    headers.set("Transfer-Encoding", "chunked");
  } else {
    // HTTP/1.0 has no chunks, so the end of the connection has to mark the end of the body.
    framing_ = Framing::UntilClose;
  }
}

void ServerResponseWriter::chooseConnection() {
  Headers& headers = sentFields();
  auto asked = headers.get("Connection");
  bool handlerCloses = asked && EqualsIgnoringCase(*asked, "close");
  bool shuttingDown = context_.shuttingDown != nullptr && context_.shuttingDown->load();
  keepAlive_ = context_.clientKeepsAlive && !handlerCloses && !shuttingDown && framing_ != Framing::UntilClose;
  if (keepAlive_) {
    // HTTP/1.1 connections persist unless told otherwise and HTTP/1.0 ones close, so the header is
    // set just where the choice differs from that default.
    if (context_.version < 11) headers.set("Connection", "keep-alive");
  } else if (context_.version >= 11) {
    headers.set("Connection", "close");
  } else {
    headers.erase("Connection");
  }
}

void ServerResponseWriter::closeBatch(bool last) {
  constexpr std::size_t TypicalPieces = 8;
  output_.reserve(TypicalPieces);
  if (!head_.empty()) output_.emplace_back(std::move(head_));
  // A moved-from string may hold anything; cleared, it cannot put the head into a second batch.
  head_.clear();
  bool chunked = framing_ == Framing::Chunked;
  // One batch makes one chunk: "Hello" goes out as "5\r\n", "Hello", "\r\n". An empty batch must
  // write no size line, since a chunk of size 0 ends the body.
  if (chunked && pendingBytes_ > 0) output_.emplace_back(ChunkSizeLine(pendingBytes_));
  for (auto& piece : pending_) output_.push_back(std::move(piece));
  if (chunked && pendingBytes_ > 0) output_.emplace_back(std::string("\r\n"));
  if (chunked && last) output_.emplace_back(std::string("0\r\n\r\n"));
  pending_.clear();  // moved into the output
  pendingBytes_ = pendingOwned_ = 0;
  if (!last) return;
  // A body shorter than its declared length leaves the client nothing to tell where the next answer begins.
  bool shortBody = declaredLength_ && !context_.head && bodyBytes_ < *declaredLength_;
  lastKeepsAlive_ = keepAlive_ && !shortBody;
}

boost::asio::awaitable<Status> ServerResponseWriter::flush() {
  if (aborted_) co_return Fail("http: request aborted");
  if (!failure_) co_return failure_;
  if (output_.empty()) co_return Status{};
  // The pieces must stay in place until the send is over; only then are their buffers reused. The
  // result is kept, so after a failure nothing more is sent.
  failure_ = co_await out_->send(output_);
  recycle(output_);
  co_return failure_;
}

void ServerResponseWriter::abortRequest(std::string_view reason) {
  if (aborted_) return;
  aborted_ = true;
  note("http: request aborted (" + description() + "): " + std::string(reason));
  recycle(pending_);
  recycle(output_);
}

void ServerResponseWriter::finish() {
  if (aborted_) return;
  if (status_ == 0) fixStatus(200);
  // Still uncommitted here means the whole body is at hand, so its exact length can be declared.
  if (!committed_) commit(true);
  // Nothing more can be written; the connection closes instead of sending the rest.
  if (!failure_) {
    aborted_ = true;
    recycle(output_);
    return;
  }
  closeBatch(true);
}

}  // namespace platform::http::detail
