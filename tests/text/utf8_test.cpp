#include "platform/text/utf8.hpp"

#include <gtest/gtest.h>

namespace {

using platform::text::FirstInvalidUtf8Byte;

TEST(Utf8, FindsTheFirstByteOutsideWellFormedUtf8) {
  struct Case {
    std::string text;
    std::optional<std::size_t> invalidAt;
  } cases[] = {
      {"", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf \xef\xbb\xbf", std::nullopt},
      {"ab\xff", 2},
      {"\x80", 0},                   // a continuation byte alone
      {"caf\xe9", 3},                // Latin-1
      {"\xc0\xaf", 0},               // overlong "/"
      {"\xe0\x9f\xbf", 0},           // overlong, three bytes
      {"\xf0\x8f\xbf\xbf", 0},       // overlong, four bytes
      {"\xed\xa0\x80", 0},           // a surrogate
      {"\xf4\x90\x80\x80", 0},       // above U+10FFFF
      {"\xf5\x80\x80\x80", 0},       // no such lead byte
      {"ok \xe2\x82", 3},            // cut short by the end
      {"\xe2\x82 \xe2\x82\xac", 0},  // cut short by the next character
      {"\xc3\xa9\xc3\xa9\xc3", 4},
  };
  for (const auto& c : cases) EXPECT_EQ(FirstInvalidUtf8Byte(c.text), c.invalidAt) << testing::PrintToString(c.text);
}

}  // namespace
