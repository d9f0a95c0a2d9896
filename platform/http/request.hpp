#pragma once

#include <string>
#include <string_view>

#include "platform/http/headers.hpp"

namespace platform::http {

// One parsed HTTP request as handlers see it. Copyable: a step in front of a handler may hand on a
// changed copy.
struct Request {
  std::string method;     // "GET", case as sent
  std::string target;     // the request-target exactly as received
  std::string path;       // the target's path, percent-decoded
  std::string rawPath;    // the target's path as received, still escaped
  std::string rawQuery;   // what follows the first "?", without it; empty when there is none
  unsigned version = 11;  // 10 for HTTP/1.0, 11 for HTTP/1.1
  Headers headers;
  std::string body;
  std::string remoteAddress;

  // The first value of the query parameter, decoded as query strings are ("%XX", "+" for a blank);
  // empty when absent. Pairs that do not decode are skipped.
  std::string queryValue(std::string_view name) const;
};

}  // namespace platform::http
