#include "platform/http/detail/request_parser.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <memory_resource>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/http/detail/message_body.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/hex.hpp"
#include "platform/url/escape.hpp"

namespace platform::http::detail {

namespace beast_http = boost::beast::http;
// The parser's fields live in an arena of the parser's own, emptied for each request: a request's
// header block then costs no allocation unless it outgrows the arena.
using FieldAllocator = std::pmr::polymorphic_allocator<char>;
using BeastParser = beast_http::parser<true, beast_http::empty_body, FieldAllocator>;

// Where the lines of the header block that the parser has not yet seen begin and end, counted from the
// first byte not yet used.
struct HeaderScan {
  std::size_t scanned = 0;    // bytes searched for line ends
  std::size_t lineStart = 0;  // the line being searched
  std::size_t visible = 0;    // bytes the parser may see: whole lines, and of a field line the byte after it
  bool ended = false;         // the empty line that ends the block is visible
  bool badRequestLine = false;
};

struct RequestParser::Impl {
  explicit Impl(Limits limits) : limits(limits) { startParser(); }

  void startParser() {
    parser.reset();
    arena.release();
    parser.emplace(BeastParser::value_type::header_type(FieldAllocator(&arena)));
    parser->header_limit(static_cast<std::uint32_t>(limits.header));
    // Beast reads the header block only; the body is framed by MessageBody.
    parser->skip(true);
  }

  Limits limits;
  std::array<std::byte, 2048> arenaBytes;
  std::pmr::monotonic_buffer_resource arena{arenaBytes.data(), arenaBytes.size()};
  std::optional<BeastParser> parser;
  // Filled when the header block is done; the body joins it at the end.
  Request request;
  HeaderScan scan;
  std::size_t headerSize = 0;
  std::optional<MessageBody> body;
  bool closeAfter = false;
  bool expectsContinue = false;
  bool bodyJoined = false;
};

namespace {

constexpr std::string_view EmptyLine = "\r\n";

using text::IsAlphanumeric;
using text::IsDigit;
using text::IsToken;
using text::TrimBlanks;

// A well-formed version other than 1.0 and 1.1 gets 505, a malformed one 400. The version is what
// follows the request line's second blank, so a broken line that merely ends like a version is malformed.
int VersionStatus(std::string_view head) {
  std::string_view line = head.substr(0, head.find('\n'));
  std::size_t firstBlank = line.find(' ');
  std::size_t secondBlank = firstBlank == std::string_view::npos ? firstBlank : line.find(' ', firstBlank + 1);
  if (secondBlank == std::string_view::npos) return 400;
  std::string_view version = line.substr(secondBlank + 1);
  bool wellFormed = version.size() == 9 && version.starts_with("HTTP/") && IsDigit(version[5]) && version[6] == '.' &&
                    IsDigit(version[7]) && version[8] == '\r';
  return wellFormed ? 505 : 400;
}

// Beast reads a version as eight bytes and then wants CRLF, even where the line ends sooner: it would
// read a short version on into the next line and wait for bytes that decide nothing. So a request line
// (without its LF) that does not end in CR, or whose version is not eight bytes, is refused as it is.
bool EndsLikeARequestLine(std::string_view line) {
  if (!line.ends_with('\r')) return false;
  line.remove_suffix(1);
  std::size_t firstBlank = line.find(' ');
  std::size_t secondBlank = firstBlank == std::string_view::npos ? firstBlank : line.find(' ', firstBlank + 1);
  return secondBlank == std::string_view::npos || line.size() - secondBlank - 1 == 8;
}

int StatusForHeaderError(const boost::system::error_code& ec, std::string_view head) {
  if (ec == beast_http::error::bad_version) return VersionStatus(head);
  if (ec == beast_http::error::header_limit) return 431;  // a folded field longer than Beast takes
  return 400;
}

bool IsSchemeChar(char c) { return IsAlphanumeric(c) || c == '+' || c == '-' || c == '.'; }

// The part after "scheme://authority" of an absolute-form target, or npos when it is none.
std::size_t PathStartOfAbsolute(std::string_view target) {
  std::size_t colon = target.find("://");
  if (colon == 0 || colon == std::string_view::npos) return std::string_view::npos;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!IsSchemeChar(target[i])) return std::string_view::npos;
  }
  std::size_t authority = colon + 3;
  std::size_t end = target.find_first_of("/?", authority);
  return end == std::string_view::npos ? target.size() : end;
}

bool SplitPathAndQuery(std::string_view pathAndQuery, Request& out) {
  std::size_t question = pathAndQuery.find('?');
  std::string_view rawPath = pathAndQuery.substr(0, question);
  // Assigned, not replaced: a request reused for the next one keeps its storage.
  out.rawQuery.assign(question == std::string_view::npos ? std::string_view() : pathAndQuery.substr(question + 1));
  out.rawPath.assign(rawPath.empty() ? std::string_view("/") : rawPath);
  return url::PercentDecode(out.rawPath, out.path, false);
}

// reg-name = *( unreserved / pct-encoded / sub-delims )
bool IsRegName(std::string_view text) {
  constexpr std::string_view AllowedPunctuation = "-._~!$&'()*+,;=";
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size() || !text::IsHexDigit(text[i + 1]) || !text::IsHexDigit(text[i + 2])) return false;
      i += 2;
    } else if (!IsAlphanumeric(c) && AllowedPunctuation.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool IsPort(std::string_view text) { return std::ranges::all_of(text, IsDigit); }

// What stands between the brackets: an IPv6 address, or "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" ).
bool IsIpLiteral(std::string_view text) {
  if (text.starts_with('v') || text.starts_with('V')) {
    std::size_t dot = text.find('.');
    if (dot == std::string_view::npos || dot == 1 || dot + 1 == text.size()) return false;
    std::string_view rest = text.substr(dot + 1);
    return std::ranges::all_of(text.substr(1, dot - 1), text::IsHexDigit) && rest.find('%') == std::string_view::npos &&
           std::ranges::all_of(rest, [](char c) { return c == ':' || IsRegName(std::string_view(&c, 1)); });
  }
  in6_addr address{};
  return text.size() < INET6_ADDRSTRLEN && inet_pton(AF_INET6, std::string(text).c_str(), &address) == 1;
}

enum class Framing { None, Chunked, UnknownCoding, Malformed };

// The transfer codings of every Transfer-Encoding line in order: "chunked" alone frames the body;
// known or unknown codings before a final "chunked" cannot be decoded here; anything else leaves the
// body's length unknown.
Framing FramingOf(const Headers& headers) {
  std::vector<std::string_view> codings;
  bool present = false;
  for (const auto& [name, value] : headers.fields()) {
    if (!EqualsIgnoringCase(name, "Transfer-Encoding")) continue;
    present = true;
    std::string_view list = value;
    while (!list.empty()) {
      std::size_t comma = list.find(',');
      std::string_view element = TrimBlanks(list.substr(0, comma));
      list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
      if (!element.empty()) codings.push_back(element);
    }
  }
  if (!present) return Framing::None;
  if (codings.empty() || !EqualsIgnoringCase(codings.back(), "chunked")) return Framing::Malformed;
  for (std::size_t i = 0; i + 1 < codings.size(); ++i) {
    std::string_view name = TrimBlanks(codings[i].substr(0, codings[i].find(';')));
    if (!IsToken(name) || EqualsIgnoringCase(name, "chunked")) return Framing::Malformed;
  }
  return codings.size() == 1 ? Framing::Chunked : Framing::UnknownCoding;
}

}  // namespace

bool SplitTarget(std::string_view method, std::string_view target, Request& out) {
  out.target.assign(target);
  if (target == "*") {
    out.path = out.rawPath = "*";
    out.rawQuery.clear();
    return true;
  }
  if (target.starts_with('/')) return SplitPathAndQuery(target, out);
  if (method == "CONNECT") {
    out.path.clear();
    out.rawPath.clear();
    out.rawQuery.clear();
    return !target.empty();
  }
  std::size_t pathStart = PathStartOfAbsolute(target);
  if (pathStart == std::string_view::npos) return false;
  return SplitPathAndQuery(target.substr(pathStart), out);
}

bool IsValidHost(std::string_view value) {
  std::string_view port;
  if (value.starts_with('[')) {
    std::size_t close = value.find(']');
    if (close == std::string_view::npos || !IsIpLiteral(value.substr(1, close - 1))) return false;
    std::string_view rest = value.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return false;
    port = rest.empty() ? rest : rest.substr(1);
  } else {
    std::size_t colon = value.find(':');
    if (!IsRegName(value.substr(0, colon))) return false;
    port = colon == std::string_view::npos ? std::string_view{} : value.substr(colon + 1);
  }
  return IsPort(port);
}

RequestParser::RequestParser() : RequestParser(Limits{}) {}

RequestParser::RequestParser(Limits limits) : impl_(std::make_unique<Impl>(limits)) {}

RequestParser::~RequestParser() = default;

std::size_t RequestParser::feed(std::string_view bytes) {
  std::size_t used = 0;
  while (!failed() && !complete() && used < bytes.size()) {
    std::size_t n = headerDone() ? feedBody(bytes.substr(used)) : feedHeader(bytes.substr(used));
    if (n == 0) break;
    used += n;
  }
  return used;
}

// The parser is shown the header block a whole line at a time, and a field line only together with the
// first byte of the next line (a blank there would continue the field). It then never waits for the end
// of the block before it reads on, so what it finds does not depend on where the bytes were cut.
std::size_t RequestParser::feedHeader(std::string_view bytes) {
  if (impl_->headerSize == 0) {
    if (bytes.starts_with(EmptyLine)) return EmptyLine.size();
    if (bytes == "\r") return 0;
  }
  const std::size_t allowance = impl_->limits.header - impl_->headerSize;
  const std::string_view window = bytes.substr(0, allowance);
  const std::size_t visible = scanHeaderLines(window);
  const bool ended = impl_->scan.ended;
  if (impl_->scan.badRequestLine) {
    refuse(400);
    return 0;
  }
  if (visible == 0) {
    if (bytes.size() >= allowance) refuse(impl_->headerSize == 0 ? 414 : 431);
    return 0;
  }
  boost::system::error_code ec;
  std::size_t n = 0;
  try {
    n = impl_->parser->put(boost::asio::buffer(window.data(), visible), ec);
  } catch (const std::length_error&) {
    // The parser keeps a field's name and value in at most 64 KiB each and throws on a longer one.
    refuse(431);
    return 0;
  }
  impl_->headerSize += n;
  forgetScanned(n);
  if (!ec) {
    checkHeader();
  } else if (ec == beast_http::error::need_more) {
    // With the end of the block in sight the parser has had all it could want; without it, the block
    // may not grow past the limit.
    if (ended)
      refuse(400);
    else if (bytes.size() >= allowance)
      refuse(impl_->headerSize == 0 ? 414 : 431);
  } else {
    refuse(StatusForHeaderError(ec, window));
  }
  return n;
}

// How much of the window the parser may see; remembers how far it searched.
std::size_t RequestParser::scanHeaderLines(std::string_view window) {
  HeaderScan& scan = impl_->scan;
  while (!scan.ended && scan.scanned < window.size()) {
    std::size_t lineEnd = window.find('\n', scan.scanned);
    if (lineEnd == std::string_view::npos) {
      scan.scanned = window.size();
      break;
    }
    const bool requestLine = impl_->headerSize == 0 && scan.lineStart == 0;
    const bool emptyLine = lineEnd == scan.lineStart + 1 && window[scan.lineStart] == '\r';
    if (requestLine) {
      if (!EndsLikeARequestLine(window.substr(0, lineEnd))) {
        scan.badRequestLine = true;
        break;
      }
      scan.visible = std::max(scan.visible, lineEnd + 1);
    } else if (emptyLine) {
      scan.visible = std::max(scan.visible, lineEnd + 1);
      scan.ended = true;
    } else if (lineEnd + 1 == window.size()) {
      scan.scanned = lineEnd;  // the next byte decides
      break;
    } else if (!text::IsBlank(window[lineEnd + 1])) {
      scan.visible = std::max(scan.visible, lineEnd + 2);
    }
    scan.lineStart = scan.scanned = lineEnd + 1;
  }
  return scan.visible;
}

// The parser used whole lines from the front; what was found after them moves up.
void RequestParser::forgetScanned(std::size_t used) {
  HeaderScan& scan = impl_->scan;
  if (used == 0) return;
  if (used != scan.lineStart && used + 1 != scan.visible) {
    // Not where a line was seen to begin: search again from the front, which begins a line.
    scan = HeaderScan{};
    return;
  }
  scan.scanned -= used;
  scan.lineStart -= std::min(used, scan.lineStart);
  scan.visible = 0;
}

std::size_t RequestParser::feedBody(std::string_view bytes) {
  std::size_t n = impl_->body->feed(bytes);
  if (int status = impl_->body->failureStatus(); status != 0) refuse(status);
  return n;
}

// The rules the header block must meet beyond its syntax; the request is taken from it here, so that
// trailers never join its header fields.
void RequestParser::checkHeader() {
  const BeastParser& parser = *impl_->parser;
  const auto& message = parser.get();
  Request& request = impl_->request;
  request.method.assign(message.method_string().data(), message.method_string().size());
  request.version = message.version() >= 11 ? 11 : 10;
  if (!SplitTarget(request.method, {message.target().data(), message.target().size()}, request)) return refuse(400);

  std::size_t hosts = 0;
  for (const auto& field : message) {
    std::string_view name(field.name_string().data(), field.name_string().size());
    std::string_view value(field.value().data(), field.value().size());
    if (EqualsIgnoringCase(name, "Host")) {
      if (!IsValidHost(value)) return refuse(400);
      ++hosts;
    }
    request.headers.add(name, value);
  }
  if (hosts > 1 || (hosts == 0 && request.version == 11)) return refuse(400);

  Framing framing = FramingOf(request.headers);
  if (framing == Framing::Malformed || (framing == Framing::Chunked && !parser.chunked())) return refuse(400);
  if (framing == Framing::UnknownCoding) return refuse(501);
  // An HTTP/1.0 intermediary may not have known the chunked framing, so what follows cannot be trusted.
  impl_->closeAfter = framing != Framing::None && request.version == 10;
  const std::uint64_t length = parser.content_length().value_or(0);
  if (length > impl_->limits.body) return refuse(413);
  // Chunk-size lines and trailers take what the header block left of the header limit.
  impl_->body = parser.chunked() ? MessageBody::Chunked(impl_->limits.body, impl_->limits.header - impl_->headerSize)
                                 : MessageBody::Fixed(length);

  auto expect = request.headers.get("Expect");
  impl_->expectsContinue = request.version >= 11 && expect && EqualsIgnoringCase(*expect, "100-continue") &&
                           (parser.chunked() || length > 0);
}

bool RequestParser::headerDone() const { return impl_->parser->is_header_done(); }
bool RequestParser::complete() const { return !failed() && impl_->body && impl_->body->done(); }

bool RequestParser::expectsContinue() const { return headerDone() && impl_->expectsContinue; }

bool RequestParser::keepAlive() const { return headerDone() && !impl_->closeAfter && impl_->parser->keep_alive(); }

void RequestParser::reset() {
  impl_->startParser();
  impl_->request.headers.clear();
  impl_->scan = HeaderScan{};
  impl_->headerSize = 0;
  impl_->body.reset();
  impl_->closeAfter = false;
  impl_->expectsContinue = false;
  impl_->bodyJoined = false;
  failureStatus_ = 0;
}

Request& RequestParser::request() {
  if (!impl_->bodyJoined) impl_->request.body = impl_->body->take();
  impl_->bodyJoined = true;
  return impl_->request;
}

Result<Request> RequestParser::take() {
  if (!complete()) return Fail("request not complete");
  return std::move(request());
}

}  // namespace platform::http::detail
