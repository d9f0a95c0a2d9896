#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <string_view>
#include <vector>

#include "platform/errors/error.hpp"

namespace platform::http::detail {

// The endpoints to try, in order, for a listening address "host:port": an empty host means every
// interface, an empty address port 80 of every interface; the host may be a name or an IP literal
// ("[::1]:9001"). Errors name the address: "listen tcp :x: address x: invalid port".
Result<std::vector<boost::asio::ip::tcp::endpoint>> ResolveListenAddress(std::string_view address);

}  // namespace platform::http::detail
