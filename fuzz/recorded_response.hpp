#pragma once

#include "platform/http/request.hpp"
#include "platform/http/response_recorder.hpp"

namespace fuzz {

// Runs the server's handler for the request into a recorder. The one place that knows how a handler is
// called, so that a change of the handler's form is mended here.
template <class Server>
platform::http::ResponseRecorder RecordedResponse(const Server& server, const platform::http::Request& request) {
  platform::http::ResponseRecorder recorder;
  server.ServeHTTP(recorder, request);
  return recorder;
}

}  // namespace fuzz
