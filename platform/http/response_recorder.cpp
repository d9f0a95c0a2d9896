#include "platform/http/response_recorder.hpp"

#include <algorithm>
#include <charconv>

#include "platform/http/detail/response_head.hpp"

namespace platform::http {

namespace {

std::optional<std::uint64_t> parseLength(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

void ResponseRecorder::commit(int code) {
  committed_ = true;
  status_ = code;
  sent_headers_ = headers_;
  if (auto length = sent_headers_.get("Content-Length")) {
    declared_length_ = parseLength(*length);
    if (!declared_length_) sent_headers_.erase("Content-Length");
  }
}

Headers ResponseRecorder::sent_headers() const {
  Headers sent = committed_ ? sent_headers_ : headers_;
  // Like the server's writer, which sniffs the bytes it has buffered when it first sends.
  if (!sent.has("Content-Type") && body_bytes_ > 0) sent.set("Content-Type", DetectContentType(first_bytes_));
  return sent;
}

void ResponseRecorder::write_status(int code) {
  if (aborted_) return;
  if (committed_) {
    ++ignored_status_writes_;
    return;
  }
  commit(code < 100 || code > 999 ? 500 : code);
}

Status ResponseRecorder::write(std::string_view bytes) {
  if (aborted_) return fail("http: request aborted");
  if (!committed_) commit(200);
  if (bytes.empty()) return {};
  if (!StatusAllowsBody(status_)) return fail("http: response status " + std::to_string(status_) + " allows no body");
  if (declared_length_ && body_bytes_ + bytes.size() > *declared_length_) {
    return fail("http: wrote more than the declared Content-Length");
  }
  std::size_t room = fail_after_ - std::min(fail_after_, static_cast<std::size_t>(body_bytes_));
  std::string_view taken = bytes.substr(0, room);
  body_bytes_ += taken.size();
  if (first_bytes_.size() < SniffLength) first_bytes_.append(taken.substr(0, SniffLength - first_bytes_.size()));
  if (!head_) body_.append(taken);
  if (taken.size() < bytes.size()) return fail("write: broken pipe");
  return {};
}

void ResponseRecorder::abort_request(std::string_view reason) {
  if (aborted_) return;
  aborted_ = true;
  abort_reason_ = std::string(reason);
}

}  // namespace platform::http
