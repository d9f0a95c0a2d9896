/*
 * Turns raw connection bytes into a Request by way of Beast's incremental parser. feed pushes
 * bytes in until the message is complete, has failed or needs more input, and a failure is kept as
 * the HTTP status to answer with. The queries in between read the parser's state. take comes last:
 * it copies the message out, splits its target and checks the Host header, which can still refuse
 * a message that parsed well.
 */
#include "platform/http/request_parser.hpp"

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <stdexcept>

namespace platform::http {

namespace beast_http = boost::beast::http;

struct RequestParser::Impl {
  beast_http::request_parser<beast_http::string_body> parser;
};

namespace {

// A well-formed version other than 1.0 and 1.1 gets 505, a malformed one 400. The version is what
// follows the line's second blank, so a broken line that merely ends like a version is malformed.
bool names_other_version(std::string_view head) {
  // The head must begin with the request line. "GET / HTTP/2.0" leaves "HTTP/2.0" and is another
  // version; "GET /a b HTTP/2.0" leaves "b HTTP/2.0", too long to be one.
  std::string_view line = head.substr(0, head.find("\r\n"));
  std::size_t first_blank = line.find(' ');
  std::size_t second_blank = first_blank == std::string_view::npos ? first_blank : line.find(' ', first_blank + 1);
  if (second_blank == std::string_view::npos) return false;
  std::string_view version = line.substr(second_blank + 1);
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return version.size() == 8 && version.starts_with("HTTP/") && digit(version[5]) && version[6] == '.' &&
         digit(version[7]);
}

int status_for(const boost::system::error_code& ec, std::string_view head) {
  if (ec == beast_http::error::header_limit) return 431;
  if (ec == beast_http::error::body_limit) return 413;
  if (ec == beast_http::error::bad_version && names_other_version(head)) return 505;
  return 400;
}

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The part after "scheme://authority" of an absolute-form target, or npos when it is none.
std::size_t path_start_of_absolute(std::string_view target) {
  std::size_t colon = target.find("://");
  if (colon == 0 || colon == std::string_view::npos) return std::string_view::npos;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(target[i])) return std::string_view::npos;
  }
  std::size_t authority = colon + 3;
  std::size_t end = target.find_first_of("/?", authority);
  return end == std::string_view::npos ? target.size() : end;
}

// Splits at the first "?" before decoding, so an escaped "%3F" stays part of the path. The query
// is left encoded; false means the path has an escape that does not decode.
bool split_path_and_query(std::string_view path_and_query, Request& out) {
  std::size_t question = path_and_query.find('?');
  std::string_view raw_path = path_and_query.substr(0, question);
  out.raw_query = question == std::string_view::npos ? std::string{} : std::string(path_and_query.substr(question + 1));
  out.raw_path = raw_path.empty() ? "/" : std::string(raw_path);
  return PercentDecode(out.raw_path, out.path, false);
}

}  // namespace

bool SplitTarget(std::string_view method, std::string_view target, Request& out) {
  out.target = std::string(target);
  if (target == "*") {
    out.path = out.raw_path = "*";
    out.raw_query.clear();
    return true;
  }
  if (target.starts_with('/')) return split_path_and_query(target, out);
  // A CONNECT target such as "host:443" has no path and would fail the absolute-form check below,
  // so it is handled first.
  if (method == "CONNECT") {
    out.path.clear();
    out.raw_path.clear();
    out.raw_query.clear();
    return !target.empty();
  }
  std::size_t path_start = path_start_of_absolute(target);
  if (path_start == std::string_view::npos) return false;
  return split_path_and_query(target.substr(path_start), out);
}

RequestParser::RequestParser() : impl_(std::make_unique<Impl>()) {
  impl_->parser.header_limit(static_cast<std::uint32_t>(kHeaderLimit));
  impl_->parser.body_limit(kBodyLimit);
  // Without eager, put returns after each structured element, such as the header, even when body
  // bytes follow in the same buffer.
  impl_->parser.eager(true);
}

// Defined where Impl is complete, as deleting it requires.
RequestParser::~RequestParser() = default;

// Returns how many bytes were taken. The caller keeps the rest: after an unfinished line they must
// be offered again with more behind them, and after a complete message they belong to the next
// request.
std::size_t RequestParser::feed(std::string_view bytes) {
  std::size_t used = 0;
  while (!failed() && !complete() && used < bytes.size()) {
    boost::system::error_code ec;
    std::size_t n = 0;
    try {
      n = impl_->parser.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), ec);
    } catch (const std::length_error&) {
      // The parser keeps a field's name and value in at most 64 KiB each and throws on a longer one.
      failure_status_ = 431;
      break;
    }
    used += n;
    if (ec == beast_http::error::need_more) break;
    if (ec) {
      // used already includes this round, so the text passed on starts at what the parser did not
      // take.
      failure_status_ = status_for(ec, bytes.substr(used));
      break;
    }
    // No progress and no error would otherwise repeat the same call forever.
    if (n == 0) break;
  }
  return used;
}

bool RequestParser::header_done() const { return impl_->parser.is_header_done(); }
bool RequestParser::complete() const { return !failed() && impl_->parser.is_done(); }

// True only when a body is still announced: with "Content-Length: 0" there is nothing for the
// client to hold back.
bool RequestParser::expects_continue() const {
  const auto& message = impl_->parser.get();
  if (!header_done() || message.version() < 11) return false;
  auto expect = message[beast_http::field::expect];
  return EqualsIgnoringCase({expect.data(), expect.size()}, "100-continue") &&
         (impl_->parser.chunked() || impl_->parser.content_length().value_or(0) > 0);
}

// Before the header is done, neither the version nor the Connection field that decide this is
// known.
bool RequestParser::keep_alive() const { return header_done() && impl_->parser.get().keep_alive(); }

// Completeness is not checked here, so call it once complete() is true, and only once, because the
// body is moved out.
Result<Request> RequestParser::take() {
  auto& message = impl_->parser.get();
  Request request;
  request.method = std::string(message.method_string());
  request.version = message.version() >= 11 ? 11 : 10;
  if (!SplitTarget(request.method, {message.target().data(), message.target().size()}, request)) {
    return fail("malformed request target");
  }
  std::size_t hosts = 0;
  for (const auto& field : message) {
    std::string_view name(field.name_string().data(), field.name_string().size());
    if (EqualsIgnoringCase(name, "Host")) ++hosts;
    request.headers.add(name, {field.value().data(), field.value().size()});
  }
  // HTTP/1.0 may leave Host out, but two Host lines are refused in either version.
  if (hosts > 1 || (hosts == 0 && request.version == 11)) return fail("missing or repeated Host header");
  request.body = std::move(message.body());
  return request;
}

}  // namespace platform::http
