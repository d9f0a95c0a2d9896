#include "platform/http/detail/message_body.hpp"

#include <algorithm>
#include <limits>

#include "platform/text/ascii.hpp"
#include "platform/text/hex.hpp"

namespace platform::http::detail {

namespace {

using text::IsBlank;
using text::IsTokenChar;

// VCHAR, obs-text, or a blank.
bool IsFieldChar(char c) { return IsBlank(c) || (static_cast<unsigned char>(c) > 0x20 && c != 0x7f); }

// Reads the rules of chunk extensions over one line, the position moving past what matched.
class ExtensionReader {
 public:
  explicit ExtensionReader(std::string_view text) : text_(text) {}

  // *( BWS ";" BWS chunk-ext-name [ BWS "=" BWS ( token / quoted-string ) ] ), and nothing else.
  bool readAll() {
    while (!atEnd()) {
      skipBlanks();
      if (!take(';')) return false;
      skipBlanks();
      if (!token()) return false;
      std::size_t afterName = at_;
      skipBlanks();
      if (take('=')) {
        skipBlanks();
        if (!token() && !quotedString()) return false;
      } else {
        at_ = afterName;
      }
    }
    return true;
  }

 private:
  bool atEnd() const { return at_ == text_.size(); }
  void skipBlanks() {
    while (!atEnd() && IsBlank(text_[at_])) ++at_;
  }
  bool take(char c) {
    if (atEnd() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool token() {
    std::size_t start = at_;
    while (!atEnd() && IsTokenChar(text_[at_])) ++at_;
    return at_ > start;
  }
  // DQUOTE *( qdtext / "\" ( HTAB / SP / VCHAR / obs-text ) ) DQUOTE, within the line.
  bool quotedString() {
    if (!take('"')) return false;
    while (!atEnd()) {
      char c = text_[at_++];
      if (c == '"') return true;
      if (c == '\\') {
        if (atEnd() || !IsFieldChar(text_[at_])) return false;
        ++at_;
      } else if (!IsFieldChar(c)) {
        return false;
      }
    }
    return false;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

MessageBody MessageBody::Fixed(std::uint64_t length) {
  return MessageBody(length == 0 ? State::Done : State::Fixed, length, 0, 0);
}

MessageBody MessageBody::Chunked(std::size_t dataLimit, std::size_t framingLimit) {
  return MessageBody(State::ChunkSize, 0, dataLimit, framingLimit);
}

std::size_t MessageBody::feed(std::string_view bytes) {
  std::size_t used = 0;
  while (used < bytes.size() && !done() && state_ != State::Failed) {
    std::string_view rest = bytes.substr(used);
    std::size_t n = 0;
    switch (state_) {
      case State::Fixed: n = takeData(rest, State::Done); break;
      case State::ChunkData: n = takeData(rest, State::ChunkDataEnd); break;
      case State::ChunkDataEnd: n = takeDataEnd(rest); break;
      case State::ChunkSize:
      case State::Trailers: n = takeLine(rest); break;
      case State::Done:
      case State::Failed: break;
    }
    if (n == 0) break;
    used += n;
  }
  return used;
}

std::size_t MessageBody::takeData(std::string_view bytes, State next) {
  std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size()));
  data_.append(bytes.substr(0, n));
  remaining_ -= n;
  if (remaining_ == 0) state_ = next;
  return n;
}

// The line end after a chunk's data.
std::size_t MessageBody::takeDataEnd(std::string_view bytes) {
  if (framingLimit_ - framingSize_ < 2) return fail(431);
  if (bytes.size() < 2) return 0;
  if (!bytes.starts_with("\r\n")) return fail(400);
  framingSize_ += 2;
  state_ = State::ChunkSize;
  return 2;
}

// A chunk-size line or a trailer line, once it is whole and within what the framing may still take.
std::size_t MessageBody::takeLine(std::string_view bytes) {
  const std::size_t allowance = framingLimit_ - framingSize_;
  const std::string_view window = bytes.substr(0, allowance);
  std::size_t lineEnd = window.find('\n', searched_);
  if (lineEnd == std::string_view::npos) {
    searched_ = window.size();
    return bytes.size() >= allowance ? fail(431) : 0;
  }
  searched_ = 0;
  std::string_view line = window.substr(0, lineEnd + 1);
  if (!line.ends_with("\r\n")) return fail(400);
  framingSize_ += line.size();
  line.remove_suffix(2);
  if (state_ == State::ChunkSize) {
    readChunkSize(line);
  } else {
    readTrailer(line);
  }
  return state_ == State::Failed ? 0 : lineEnd + 1;
}

// chunk-size [ chunk-ext ]: the size in hexadecimal digits, which the data may not take past its limit.
void MessageBody::readChunkSize(std::string_view line) {
  std::size_t digits = 0;
  std::uint64_t size = 0;
  for (; digits < line.size() && text::IsHexDigit(line[digits]); ++digits) {
    if (size > (std::numeric_limits<std::uint64_t>::max() >> 4)) {
      fail(400);
      return;
    }
    size = size << 4 | static_cast<unsigned>(text::HexValue(line[digits]));
  }
  if (digits == 0 || !ExtensionReader(line.substr(digits)).readAll()) {
    fail(400);
  } else if (size > dataLimit_ - data_.size()) {
    fail(413);
  } else {
    remaining_ = size;
    state_ = size == 0 ? State::Trailers : State::ChunkData;
  }
}

// field-name ":" field-value, or a folded continuation of the field before; the empty line ends the body.
// Trailer fields are not kept: none of them may change what the header said.
void MessageBody::readTrailer(std::string_view line) {
  if (line.empty()) {
    state_ = State::Done;
    return;
  }
  if (IsBlank(line.front())) {
    if (!inTrailerField_ || !std::ranges::all_of(line, IsFieldChar)) fail(400);
    return;
  }
  std::size_t colon = line.find(':');
  std::string_view name = line.substr(0, colon);
  if (colon == std::string_view::npos || name.empty() || !std::ranges::all_of(name, IsTokenChar) ||
      !std::ranges::all_of(line.substr(colon + 1), IsFieldChar)) {
    fail(400);
    return;
  }
  inTrailerField_ = true;
}

std::size_t MessageBody::fail(int status) {
  failureStatus_ = status;
  state_ = State::Failed;
  return 0;
}

}  // namespace platform::http::detail
