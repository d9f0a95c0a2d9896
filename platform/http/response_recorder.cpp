#include "platform/http/response_recorder.hpp"

#include <algorithm>

#include "platform/http/detail/response_head.hpp"
#include "platform/text/decimal.hpp"

namespace platform::http {

void ResponseRecorder::commit(int code) {
  committed_ = true;
  status_ = code;
  sentHeaders_ = headers_;
  if (auto length = sentHeaders_.get("Content-Length")) {
    declaredLength_ = text::ParseDecimal<std::uint64_t>(*length);
    if (!declaredLength_) sentHeaders_.erase("Content-Length");
  }
}

Headers ResponseRecorder::sentHeaders() const {
  Headers sent = committed_ ? sentHeaders_ : headers_;
  // Like the server's writer, which sniffs the bytes it has buffered when it first sends.
  if (!sent.has("Content-Type") && bodyBytes_ > 0) sent.set("Content-Type", DetectContentType(firstBytes_));
  return sent;
}

void ResponseRecorder::writeStatus(int code) {
  if (aborted_) return;
  if (committed_) {
    ++ignoredStatusWrites_;
    return;
  }
  commit(code < 100 || code > 999 ? 500 : code);
}

Status ResponseRecorder::write(std::string_view bytes) {
  if (aborted_) return Fail("http: request aborted");
  if (!committed_) commit(200);
  if (bytes.empty()) return {};
  if (!detail::StatusAllowsBody(status_))
    return Fail("http: response status " + std::to_string(status_) + " allows no body");
  if (declaredLength_ && bodyBytes_ + bytes.size() > *declaredLength_) {
    return Fail("http: wrote more than the declared Content-Length");
  }
  std::size_t room = failAfter_ - std::min(failAfter_, static_cast<std::size_t>(bodyBytes_));
  std::string_view taken = bytes.substr(0, room);
  bodyBytes_ += taken.size();
  if (firstBytes_.size() < SniffLength) firstBytes_.append(taken.substr(0, SniffLength - firstBytes_.size()));
  if (!head_) body_.append(taken);
  if (taken.size() < bytes.size()) return Fail("write: broken pipe");
  return {};
}

void ResponseRecorder::abortRequest(std::string_view reason) {
  if (aborted_) return;
  aborted_ = true;
  abortReason_ = std::string(reason);
}

}  // namespace platform::http
