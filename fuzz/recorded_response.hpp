#pragma once

#include "platform/http/request.hpp"
#include "platform/http/response_recorder.hpp"
#include "platform/mux/router.hpp"

namespace fuzz {

// Runs the router's handler for the request into a recorder. The one place that knows how a handler is
// called, so that a change of the handler's form is mended here.
inline platform::http::ResponseRecorder RecordedResponse(const platform::mux::Router& router,
                                                         const platform::http::Request& request) {
  platform::http::ResponseRecorder recorder;
  router.ServeHTTP(recorder, request);
  return recorder;
}

}  // namespace fuzz
