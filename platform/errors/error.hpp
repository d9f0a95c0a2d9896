#pragma once

#include <expected>
#include <string>
#include <utility>

namespace platform {

// The one error type of the project: a message text. Errors are values; they are handed up unchanged.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  const std::string& message() const noexcept { return message_; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
};

template <class T>
using Result = std::expected<T, Error>;

// The result of an operation that yields nothing but may fail.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(const Error& error) { return std::unexpected(error); }

}  // namespace platform
