#include "platform/http/response_recorder.hpp"

namespace platform::http {

void ResponseRecorder::commit(int code) {
  committed_ = true;
  status_ = code;
  sent_headers_ = headers_;
}

Headers ResponseRecorder::sent_headers() const {
  Headers sent = committed_ ? sent_headers_ : headers_;
  // Like the server's writer, which sniffs the bytes it has buffered when it first sends.
  if (!sent.has("Content-Type") && !body_.empty()) sent.set("Content-Type", DetectContentType(body_));
  return sent;
}

void ResponseRecorder::write_status(int code) {
  if (committed_) {
    ++ignored_status_writes_;
    return;
  }
  commit(code);
}

Status ResponseRecorder::write(std::string_view bytes) {
  if (!committed_) commit(200);
  std::size_t room = fail_after_ - std::min(fail_after_, body_.size());
  if (bytes.size() > room) {
    body_.append(bytes.substr(0, room));
    return fail("write: broken pipe");
  }
  body_.append(bytes);
  return {};
}

}  // namespace platform::http
