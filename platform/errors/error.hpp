#pragma once

#include <expected>
#include <string>
#include <utility>

namespace platform {

// The identity of a sentinel error, one the callers tell apart from every other error whatever the
// texts say. Each sentinel owns one tag object; the tag's address is what tells.
struct ErrorTag {};

// The one error type of the project: a message text. Errors are values; they are handed up unchanged.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  // A sentinel error, known by its tag.
  Error(const ErrorTag& tag, std::string message) : message_(std::move(message)), tag_(&tag) {}

  const std::string& message() const noexcept { return message_; }

  // Whether this error is the sentinel or a copy of it. An error made from a text alone is no sentinel,
  // even with a sentinel's text.
  bool is(const Error& sentinel) const noexcept { return sentinel.tag_ != nullptr && tag_ == sentinel.tag_; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
  const ErrorTag* tag_ = nullptr;
};

template <class T>
using Result = std::expected<T, Error>;

// The result of an operation that yields nothing but may fail.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> Fail(const Error& error) { return std::unexpected(error); }

}  // namespace platform
