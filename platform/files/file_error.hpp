#pragma once

#include <expected>
#include <string>
#include <utility>

#include "platform/errors/error.hpp"

namespace platform::files {

// Why a file could not be opened or read, as far as a caller acts on it.
enum class FileErrorKind { NotExist, Permission, Other };

// The error of the file layer: its kind and the message of the underlying failure.
class FileError {
 public:
  FileError(FileErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  FileErrorKind kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }
  Error error() const { return Error(message_); }

 private:
  FileErrorKind kind_;
  std::string message_;
};

template <class T>
using FileResult = std::expected<T, FileError>;

inline std::unexpected<FileError> FileFailure(FileErrorKind kind, std::string message) {
  return std::unexpected(FileError(kind, std::move(message)));
}

}  // namespace platform::files
