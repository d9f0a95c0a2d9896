/*
 * Gives writers that hold nothing back a flush that succeeds at once.
 */
#include "platform/http/response_writer.hpp"

namespace platform::http {

boost::asio::awaitable<Status> ResponseWriter::flush() { co_return Status{}; }

}  // namespace platform::http
