/*
 * Scans the raw query afresh on each call and stops at the first pair whose decoded name matches.
 */
#include "platform/http/request.hpp"

#include "platform/url/escape.hpp"

namespace platform::http {

std::string Request::queryValue(std::string_view name) const {
  std::string_view rest = rawQuery;
  std::string key, value;
  while (!rest.empty()) {
    std::size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    // A semicolon rules out its whole pair: "a=1;b=2&c=3" yields only c.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    std::size_t eq = pair.find('=');
    std::string_view rawKey = pair.substr(0, eq);
    std::string_view rawValue = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    // Decoding comes before the comparison, so "%61=1" is found as "a".
    if (!url::PercentDecode(rawKey, key, true) || !url::PercentDecode(rawValue, value, true)) continue;
    if (key == name) return value;
  }
  return {};
}

}  // namespace platform::http
