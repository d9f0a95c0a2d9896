#include "platform/http/detail/message_body.hpp"

#include <algorithm>
#include <limits>

#include "platform/text/hex.hpp"

namespace platform::http::detail {

namespace {

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// VCHAR, obs-text, or a blank.
bool is_field_char(char c) { return is_blank(c) || (static_cast<unsigned char>(c) > 0x20 && c != 0x7f); }

// Reads the rules of chunk extensions over one line, the position moving past what matched.
class ExtensionReader {
 public:
  explicit ExtensionReader(std::string_view text) : text_(text) {}

  // *( BWS ";" BWS chunk-ext-name [ BWS "=" BWS ( token / quoted-string ) ] ), and nothing else.
  bool read_all() {
    while (!at_end()) {
      skip_blanks();
      if (!take(';')) return false;
      skip_blanks();
      if (!token()) return false;
      std::size_t after_name = at_;
      skip_blanks();
      if (take('=')) {
        skip_blanks();
        if (!token() && !quoted_string()) return false;
      } else {
        at_ = after_name;
      }
    }
    return true;
  }

 private:
  bool at_end() const { return at_ == text_.size(); }
  void skip_blanks() {
    while (!at_end() && is_blank(text_[at_])) ++at_;
  }
  bool take(char c) {
    if (at_end() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool token() {
    std::size_t start = at_;
    while (!at_end() && is_token_char(text_[at_])) ++at_;
    return at_ > start;
  }
  // DQUOTE *( qdtext / "\" ( HTAB / SP / VCHAR / obs-text ) ) DQUOTE, within the line.
  bool quoted_string() {
    if (!take('"')) return false;
    while (!at_end()) {
      char c = text_[at_++];
      if (c == '"') return true;
      if (c == '\\') {
        if (at_end() || !is_field_char(text_[at_])) return false;
        ++at_;
      } else if (!is_field_char(c)) {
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
  return MessageBody(length == 0 ? State::done : State::fixed, length, 0, 0);
}

MessageBody MessageBody::Chunked(std::size_t data_limit, std::size_t framing_limit) {
  return MessageBody(State::chunk_size, 0, data_limit, framing_limit);
}

std::size_t MessageBody::feed(std::string_view bytes) {
  std::size_t used = 0;
  while (used < bytes.size() && !done() && state_ != State::failed) {
    std::string_view rest = bytes.substr(used);
    std::size_t n = 0;
    switch (state_) {
      case State::fixed: n = take_data(rest, State::done); break;
      case State::chunk_data: n = take_data(rest, State::chunk_data_end); break;
      case State::chunk_data_end: n = take_data_end(rest); break;
      case State::chunk_size:
      case State::trailers: n = take_line(rest); break;
      case State::done:
      case State::failed: break;
    }
    if (n == 0) break;
    used += n;
  }
  return used;
}

std::size_t MessageBody::take_data(std::string_view bytes, State next) {
  std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size()));
  data_.append(bytes.substr(0, n));
  remaining_ -= n;
  if (remaining_ == 0) state_ = next;
  return n;
}

// The line end after a chunk's data.
std::size_t MessageBody::take_data_end(std::string_view bytes) {
  if (framing_limit_ - framing_size_ < 2) return fail(431);
  if (bytes.size() < 2) return 0;
  if (!bytes.starts_with("\r\n")) return fail(400);
  framing_size_ += 2;
  state_ = State::chunk_size;
  return 2;
}

// A chunk-size line or a trailer line, once it is whole and within what the framing may still take.
std::size_t MessageBody::take_line(std::string_view bytes) {
  const std::size_t allowance = framing_limit_ - framing_size_;
  const std::string_view window = bytes.substr(0, allowance);
  std::size_t line_end = window.find('\n', searched_);
  if (line_end == std::string_view::npos) {
    searched_ = window.size();
    return bytes.size() >= allowance ? fail(431) : 0;
  }
  searched_ = 0;
  std::string_view line = window.substr(0, line_end + 1);
  if (!line.ends_with("\r\n")) return fail(400);
  framing_size_ += line.size();
  line.remove_suffix(2);
  if (state_ == State::chunk_size) {
    read_chunk_size(line);
  } else {
    read_trailer(line);
  }
  return state_ == State::failed ? 0 : line_end + 1;
}

// chunk-size [ chunk-ext ]: the size in hexadecimal digits, which the data may not take past its limit.
void MessageBody::read_chunk_size(std::string_view line) {
  std::size_t digits = 0;
  std::uint64_t size = 0;
  for (; digits < line.size() && text::IsHexDigit(line[digits]); ++digits) {
    if (size > (std::numeric_limits<std::uint64_t>::max() >> 4)) {
      fail(400);
      return;
    }
    size = size << 4 | static_cast<unsigned>(text::HexValue(line[digits]));
  }
  if (digits == 0 || !ExtensionReader(line.substr(digits)).read_all()) {
    fail(400);
  } else if (size > data_limit_ - data_.size()) {
    fail(413);
  } else {
    remaining_ = size;
    state_ = size == 0 ? State::trailers : State::chunk_data;
  }
}

// field-name ":" field-value, or a folded continuation of the field before; the empty line ends the body.
// Trailer fields are not kept: none of them may change what the header said.
void MessageBody::read_trailer(std::string_view line) {
  if (line.empty()) {
    state_ = State::done;
    return;
  }
  if (is_blank(line.front())) {
    if (!in_trailer_field_ || !std::ranges::all_of(line, is_field_char)) fail(400);
    return;
  }
  std::size_t colon = line.find(':');
  std::string_view name = line.substr(0, colon);
  if (colon == std::string_view::npos || name.empty() || !std::ranges::all_of(name, is_token_char) ||
      !std::ranges::all_of(line.substr(colon + 1), is_field_char)) {
    fail(400);
    return;
  }
  in_trailer_field_ = true;
}

std::size_t MessageBody::fail(int status) {
  failure_status_ = status;
  state_ = State::failed;
  return 0;
}

}  // namespace platform::http::detail
