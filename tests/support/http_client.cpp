/*
 * Composes HTTP/1.1 requests, sends them over a loopback connection and cuts the reply into
 * responses. Reading ends before parsing starts, so the parser works on one finished string and
 * moves a single offset through it, from head to body to the next head. A reply cut short yields
 * the part that arrived.
 */
#include "tests/support/http_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <thread>

#include "tests/support/loopback_connection.hpp"

namespace testing_support {

namespace {

bool Iequals(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts are needed because tolower is undefined for negative values, which a plain char
    // above 0x7f can have.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Joins the chunks from at onward and leaves at behind the body, where the next response starts.
// For "5\r\nhello\r\n0\r\n\r\n" read from 0, at goes to 3, then to 10 past the data and its line
// end, then to 13 and 15.
std::string ReadChunked(const std::string& raw, std::size_t& at) {
  std::string body;
  while (at < raw.size()) {
    auto lineEnd = raw.find("\r\n", at);
    if (lineEnd == std::string::npos) break;
    // The size is hexadecimal, and stoul stops at the first character that is not a digit of it,
    // so an extension after a semicolon is ignored.
    std::size_t size = std::stoul(raw.substr(at, lineEnd - at), nullptr, 16);
    at = lineEnd + 2;
    if (size == 0) {
      auto trailerEnd = raw.find("\r\n", at);
      at = trailerEnd == std::string::npos ? raw.size() : trailerEnd + 2;
      break;
    }
    body += raw.substr(at, size);
    at += size + 2;
  }
  return body;
}

}  // namespace

std::optional<std::string> HttpResponse::header(const std::string& name) const {
  for (const auto& [field, value] : headers) {
    if (Iequals(field, name)) return value;
  }
  return std::nullopt;
}

std::string RawExchange(int port, const std::string& bytes, std::chrono::milliseconds timeout) {
  LoopbackConnection connection(port);
  if (!connection.connected()) return {};
  std::string received;
  if (connection.send(bytes) && !connection.readUntilClosed(timeout, &received)) {
    // The message names the request by its first line, at most 200 bytes of it. Without a line end
    // find gives npos, and the limit alone applies.
    ADD_FAILURE() << "the server kept the connection open for " << timeout.count() << " ms after "
                  << bytes.substr(0, std::min<std::size_t>(bytes.find("\r\n"), 200)) << " (" << received.size()
                  << " bytes received)";
  }
  return received;
}

std::vector<HttpResponse> ParseResponses(const std::string& raw, const std::vector<bool>& headRequests) {
  std::vector<HttpResponse> responses;
  std::size_t at = 0;
  while (at < raw.size()) {
    auto headEnd = raw.find("\r\n\r\n", at);
    if (headEnd == std::string::npos) break;
    HttpResponse response;
    std::string head = raw.substr(at, headEnd - at);
    at = headEnd + 4;
    auto lineEnd = head.find("\r\n");
    std::string statusLine = head.substr(0, lineEnd);
    auto space = statusLine.find(' ');
    response.status = std::stoi(statusLine.substr(space + 1, 3));
    // The head was cut before its blank line, so its last line has no line end; a head of only a
    // status line starts at its own end and skips the loop.
    std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
      auto end = head.find("\r\n", pos);
      if (end == std::string::npos) end = head.size();
      std::string line = head.substr(pos, end - pos);
      auto colon = line.find(':');
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      response.headers.emplace_back(line.substr(0, colon), value);
      pos = end + 2;
    }
    // Flags match responses by position; a response beyond the end of the list counts as not being
    // to HEAD.
    bool headRequest = responses.size() < headRequests.size() && headRequests[responses.size()];
    // Answers to HEAD and 304 may state the length of a body that is not sent. Trusting it would
    // swallow the start of the next response.
    bool noBody = headRequest || response.status == 304 || response.status == 204 ||
                  (response.status >= 100 && response.status < 200);
    if (!noBody) {
      if (auto length = response.header("Content-Length")) {
        std::size_t n = std::stoul(*length);
        response.body = raw.substr(at, n);
        at += n;
      } else if (auto te = response.header("Transfer-Encoding"); te && Iequals(*te, "chunked")) {
        response.body = ReadChunked(raw, at);
      } else {
        // With neither a length nor chunks, the body lasts until the connection closes, so no
        // other response can follow it.
        response.body = raw.substr(at);
        at = raw.size();
      }
    }
    responses.push_back(std::move(response));
  }
  return responses;
}

std::optional<HttpResponse> Request(int port, const std::string& method, const std::string& target,
                                    const std::vector<std::pair<std::string, std::string>>& headers) {
  const bool ownHost = std::ranges::any_of(headers, [](const auto& field) { return field.first == "Host"; });
  // "Connection: close" lets RawExchange finish when the server closes, instead of running into
  // its timeout.
  std::string request =
      method + " " + target + " HTTP/1.1\r\n" + (ownHost ? "" : "Host: 127.0.0.1\r\n") + "Connection: close\r\n";
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  request += "\r\n";
  auto responses = ParseResponses(RawExchange(port, request), {method == "HEAD"});
  if (responses.empty()) return std::nullopt;
  return responses.front();
}

int StatusOf(const std::optional<HttpResponse>& response) { return response ? response->status : 0; }

bool WaitForPort(int port, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Each probe is a real connection, closed again at once without sending anything, so the
    // server under test sees it. A timeout of zero returns false without a try.
    if (LoopbackConnection(port).connected()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace testing_support
