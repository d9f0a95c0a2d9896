#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "platform/errors/error.hpp"

namespace testing_support {

// The value of a result that the test cannot go on without. A failed result throws instead, which
// fails the test with the error's message rather than reading a value that is not there.
template <class T>
T Required(platform::Result<T> result, const std::string& what) {
  if (!result) throw std::runtime_error(what + ": " + result.error().message());
  return std::move(*result);
}

}  // namespace testing_support
