#pragma once

#include <string>
#include <string_view>

#include "platform/http/request.hpp"
#include "platform/url/escape.hpp"

namespace testing_support {

// A request as the HTTP layer hands it to a handler: the target split at its first "?" into the
// escaped path and the query, and the path decoded (left as sent when it does not decode). Unlike
// the server, it keeps an empty path empty, so that a handler's answer to one can be tested.
inline platform::http::Request MakeRequest(std::string_view method, std::string_view target) {
  platform::http::Request r;
  r.method = std::string(method);
  r.target = std::string(target);
  std::size_t question = target.find('?');
  r.rawPath = std::string(target.substr(0, question));
  if (question != std::string_view::npos) r.rawQuery = std::string(target.substr(question + 1));
  if (!platform::url::PercentDecode(r.rawPath, r.path, false)) r.path = r.rawPath;
  return r;
}

}  // namespace testing_support
