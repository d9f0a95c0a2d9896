/*
 * Gives each sentinel and the failures made for its kind one shared tag, so a failure with its own
 * message is still recognised.
 */
#include "platform/files/file_error.hpp"

#include <utility>

namespace platform::files {

namespace {

constexpr ErrorTag NotExistTag;
constexpr ErrorTag PermissionTag;

}  // namespace

const Error& ErrNotExist() {
  // Built on the first call, so it is ready even for code that runs during static initialization.
  static const Error NotExist(NotExistTag, "file does not exist");
  return NotExist;
}

const Error& ErrPermission() {
  static const Error Permission(PermissionTag, "permission denied");
  return Permission;
}

std::unexpected<Error> NotExistFailure(std::string message) {
  return std::unexpected(Error(NotExistTag, std::move(message)));
}

std::unexpected<Error> PermissionFailure(std::string message) {
  return std::unexpected(Error(PermissionTag, std::move(message)));
}

}  // namespace platform::files
