#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/errors/error.hpp"

// The texts of the errors that the connections report, shared by the blocking and the asynchronous one.
namespace platform::pg::detail {

// libpq's own message for the connection, without its trailing newline.
std::string ClientMessage(const PGconn* conn);

// "ERROR: relation "posts" does not exist (SQLSTATE 42P01)" for the server's errors, libpq's own
// text for the failures that it detects itself.
std::string ResultMessage(const PGresult* result);

bool Succeeded(ExecStatusType status);

// "4 s", or "300 ms" for a time limit that is not whole seconds.
std::string Describe(std::chrono::steady_clock::duration limit);

// libpq takes parameters as C strings, so a zero byte would silently cut a value short.
Status CheckParams(std::span<const std::optional<std::string>> params);

}  // namespace platform::pg::detail
