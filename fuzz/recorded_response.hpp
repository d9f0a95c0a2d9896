#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/http/request.hpp"
#include "platform/http/response_recorder.hpp"

namespace fuzz {

// Runs the server's handler for the request to its end, into a recorder. The one place that knows how a handler is
// called, so that a change of the handler's form is mended here.
template <class Server>
platform::http::ResponseRecorder RecordedResponse(const Server& server, const platform::http::Request& request) {
  platform::http::ResponseRecorder recorder;
  boost::asio::io_context loop;
  boost::asio::co_spawn(loop, server.serveHttp(recorder, request), boost::asio::detached);
  loop.run();
  return recorder;
}

}  // namespace fuzz
