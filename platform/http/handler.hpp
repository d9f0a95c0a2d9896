#pragma once

#include <functional>

#include "platform/http/request.hpp"
#include "platform/http/response_writer.hpp"

namespace platform::http {

using Handler = std::function<void(ResponseWriter&, const Request&)>;

}  // namespace platform::http
