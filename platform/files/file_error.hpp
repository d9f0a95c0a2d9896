#pragma once

#include <expected>
#include <string>

#include "platform/errors/error.hpp"

namespace platform::files {

// The failures of the file layer that a caller tells apart, each a sentinel known by its tag whatever
// its message says: a name that leads to no file, and a file the process may not open or read. Every
// other failure is an Error without a tag.
const Error& ErrNotExist();
const Error& ErrPermission();

// A failure of that kind with the message of the underlying failure ("open /a: no such file or directory").
std::unexpected<Error> NotExistFailure(std::string message);
std::unexpected<Error> PermissionFailure(std::string message);

}  // namespace platform::files
