/*
 * Turns a "host:port" text into the endpoints to listen on, trying what needs no lookup first: an
 * empty host gives the wildcard addresses, an IP literal gives one endpoint, and other names go to
 * the resolver. Bad syntax and failed lookups come back as error results.
 */
#include "platform/http/detail/listen_address.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "platform/text/decimal.hpp"

namespace platform::http::detail {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

std::string ListenError(std::string_view address, std::string_view detail) {
  return "listen tcp " + std::string(address) + ": " + std::string(detail);
}

Result<std::vector<tcp::endpoint>> ResolveName(std::string_view host, unsigned short port) {
  // The resolver needs a context to be built on, but the synchronous resolve blocks the calling
  // thread and the context is never run.
  asio::io_context io;
  tcp::resolver resolver(io);
  boost::system::error_code ec;
  auto results = resolver.resolve(std::string(host), std::to_string(port),
                                  tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec) return Fail("listen tcp: lookup " + std::string(host) + ": " + ec.message());
  // IPv4 first: a name like "localhost" then means what most clients try first.
  std::vector<tcp::endpoint> endpoints;
  for (const auto& entry : results) {
    if (entry.endpoint().address().is_v4()) endpoints.push_back(entry.endpoint());
  }
  for (const auto& entry : results) {
    if (entry.endpoint().address().is_v6()) endpoints.push_back(entry.endpoint());
  }
  if (endpoints.empty()) return Fail("listen tcp: lookup " + std::string(host) + ": no such host");
  return endpoints;
}

}  // namespace

Result<std::vector<tcp::endpoint>> ResolveListenAddress(std::string_view address) {
  std::string_view given = address.empty() ? std::string_view(":80") : address;
  // Splitting at the last colon keeps those inside an IPv6 literal in the host: "[::1]:9001" gives
  // "[::1]" and "9001".
  std::size_t colon = given.rfind(':');
  if (colon == std::string_view::npos) {
    return Fail(ListenError(given, "address " + std::string(given) + ": missing port in address"));
  }
  std::string_view host = given.substr(0, colon);
  std::string_view portText = given.substr(colon + 1);
  const std::optional<std::uint16_t> port = text::ParseDecimal<std::uint16_t>(portText);
  if (!port) return Fail(ListenError(given, "address " + std::string(portText) + ": invalid port"));
  // For ":9001" this gives the IPv6 wildcard, then the IPv4 one, both on port 9001.
  if (host.empty()) return std::vector<tcp::endpoint>{{tcp::v6(), *port}, {tcp::v4(), *port}};
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  boost::system::error_code ec;
  auto literal = asio::ip::make_address(std::string(host), ec);
  if (!ec) return std::vector<tcp::endpoint>{{literal, *port}};
  // A colon or bracket left in a host that is no literal cannot belong to a name, so no lookup is
  // made: "::1" splits into host ":" and port 1 and ends here.
  if (host.find_first_of(":[]") != std::string_view::npos) {
    return Fail(ListenError(given, "address " + std::string(given) + ": too many colons in address"));
  }
  return ResolveName(host, *port);
}

}  // namespace platform::http::detail
