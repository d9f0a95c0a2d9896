/*
 * Turns a version, a status and a set of fields into the bytes that open a response. AppendHead
 * does the work at the end of a string the caller supplies, SerializeHead wraps it for a fresh
 * string, and PlainAnswer puts a short text body behind that. No state is kept between calls, and
 * fields are checked as they are written, with no report to the caller.
 */
#include "platform/http/detail/response_head.hpp"

#include <algorithm>
#include <boost/beast/http/status.hpp>

#include "platform/http/http_date.hpp"

namespace platform::http::detail {

namespace {

// The reason phrase of the status, or "status code N" for one that has none.
void AppendReason(std::string& out, int status) {
  auto reason = boost::beast::http::obsolete_reason(boost::beast::http::int_to_status(static_cast<unsigned>(status)));
  // Beast's phrase for a status it does not know begins with an angle bracket; 299 goes out as
  // "status code 299" instead.
  if (reason.empty() || reason.starts_with('<')) {
    out += "status code ";
    out += std::to_string(status);
  } else {
    out.append(reason.data(), reason.size());
  }
}

std::string ReasonPhrase(int status) {
  std::string reason;
  AppendReason(reason, status);
  return reason;
}

bool IsFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= 0x20 || c >= 0x7f || c == ':') return false;
  }
  return true;
}

// A line break inside a value would start a header of the client's choosing: it goes out as a space.
void AppendFieldValue(std::string& out, std::string_view value) {
  while (!value.empty()) {
    // Where a break is absent find gives npos, the largest value, so the minimum falls back to the
    // size. "a\r\nb" takes two rounds and becomes "a", two spaces, "b".
    const std::size_t plain = std::min({value.find('\r'), value.find('\n'), value.size()});
    out.append(value.substr(0, plain));
    if (plain == value.size()) break;
    out += ' ';
    value.remove_prefix(plain + 1);
  }
}

}  // namespace

std::string SerializeHead(unsigned version, int status, const Headers& headers) {
  constexpr std::size_t TypicalHeadSize = 256;
  std::string out;
  out.reserve(TypicalHeadSize);
  AppendHead(out, version, status, headers);
  return out;
}

void AppendHead(std::string& out, unsigned version, int status, const Headers& headers) {
  out += version >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  out += std::to_string(status);
  out += ' ';
  AppendReason(out, status);
  out += "\r\n";
  for (const auto& [name, value] : headers.fields()) {
    // A blank, colon, control or non-ASCII byte in the name would spoil the line, so the field is
    // left out whole.
    if (!IsFieldName(name)) continue;
    out += name;
    out += ": ";
    AppendFieldValue(out, value);
    out += "\r\n";
  }
  out += "\r\n";
}

std::string PlainAnswer(unsigned version, int status) {
  std::string body = std::to_string(status) + " " + ReasonPhrase(status);
  Headers headers;
  headers.set("Content-Type", "text/plain; charset=utf-8");
  headers.set("Connection", "close");
  headers.set("Date", FormatHttpDate(std::chrono::system_clock::now()));
  // Taken from the finished body: "400 Bad Request" gives 15.
  headers.set("Content-Length", std::to_string(body.size()));
  return SerializeHead(version, status, headers) + body;
}

bool StatusAllowsBody(int status) { return !(status >= 100 && status < 200) && status != 204 && status != 304; }

}  // namespace platform::http::detail
