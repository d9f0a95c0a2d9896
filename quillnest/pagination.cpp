/*
 * Reads a page number from text and works out the previous, next and last links of a listing page.
 * Both halves guard the signed 64-bit range: the parser reports a number outside it as an error,
 * and a neighbouring page outside it becomes an empty text. The errors quote the text as it was
 * given, sign included.
 */
#include "quillnest/pagination.hpp"

#include <charconv>
#include <limits>
#include <string>

namespace quillnest {

namespace {

platform::Error PageNumberError(std::string_view text, std::string_view reason) {
  std::string message = "page number: parsing \"";
  message += text;
  message += "\": ";
  message += reason;
  return platform::Error(std::move(message));
}

// p + delta in decimal, or empty when it would leave the 64-bit range.
std::string Neighbour(std::int64_t page, std::int64_t delta) {
  std::int64_t result = 0;
  if (__builtin_add_overflow(page, delta, &result)) return {};
  return std::to_string(result);
}

}  // namespace

platform::Result<std::int64_t> ParsePageNumber(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::unexpected(PageNumberError(text, "invalid syntax"));
  }
  // Accumulate towards the negative side, which holds one more value than the positive side.
  std::int64_t value = 0;
  // Each digit is subtracted, so "12" runs 0, -1, -12 and is negated at the end, while "-12" is
  // returned as it stands.
  for (char c : digits) {
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_sub_overflow(value, c - '0', &value)) {
      return std::unexpected(PageNumberError(text, "value out of range"));
    }
  }
  if (negative) return value;
  // The minimum has no positive counterpart: "9223372036854775808" gets through the loop, but
  // negating it would overflow.
  if (value == std::numeric_limits<std::int64_t>::min()) {
    return std::unexpected(PageNumberError(text, "value out of range"));
  }
  return -value;
}

posts::PostPage BuildPostPage(std::int64_t page, std::int64_t lastPage) {
  posts::PostPage links;
  links.Last = std::to_string(lastPage);
  if (page == 1) {
    if (lastPage != 1) {
      links.HasNext = true;
      links.Next = "2";
    }
    return links;
  }
  links.HasPrev = true;
  links.Prev = Neighbour(page, -1);
  // Page 3 of 3 gets Prev "2" and no Next; page 2 of 3 gets Prev "1" and Next "3".
  if (page != lastPage) {
    links.HasNext = true;
    links.Next = Neighbour(page, 1);
  }
  return links;
}

}  // namespace quillnest
