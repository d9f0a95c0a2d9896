#pragma once

#include <string>

namespace platform::html {

// Text that the template engine inserts into element text unchanged: markup the author vouches for.
struct TrustedHtml {
  std::string html;

  friend bool operator==(const TrustedHtml&, const TrustedHtml&) = default;
};

}  // namespace platform::html
