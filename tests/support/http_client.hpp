#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// One HTTP response as read off the wire.
struct HttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of a header (name compared without regard to case).
  std::optional<std::string> header(const std::string& name) const;
};

// Sends raw bytes to 127.0.0.1:port and returns everything the server sends until it closes the
// connection. Empty when it cannot connect. A server that has not closed it when the timeout passes
// fails the test (a hang is never an answer), and what it sent so far is returned.
std::string RawExchange(int port, const std::string& bytes,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Parses one or more responses from raw bytes; responses to HEAD have no body (pass true for each).
std::vector<HttpResponse> ParseResponses(const std::string& raw, const std::vector<bool>& headRequests = {});

// A request with "Connection: close", and "Host: 127.0.0.1" unless the headers give a Host; returns the
// parsed response, or nothing when none arrived.
std::optional<HttpResponse> Request(int port, const std::string& method, const std::string& target,
                                    const std::vector<std::pair<std::string, std::string>>& headers = {});

// The status of a response, or 0 when none arrived: a check of the status then fails for a missing
// answer instead of reading through an empty optional.
int StatusOf(const std::optional<HttpResponse>& response);

// Waits until something accepts connections on the port.
bool WaitForPort(int port, std::chrono::milliseconds timeout);

}  // namespace testing_support
