#include <gtest/gtest.h>

#include <string>

#include "platform/log/detail/json_string.hpp"

namespace {

using platform::log::detail::AppendJsonString;

std::string Json(std::string_view text) {
  std::string out;
  AppendJsonString(out, text);
  return out;
}

TEST(AppendJsonString, EscapesWhatJsonRequiresAndReplacesMalformedUtf8) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  } cases[] = {
      {"", R"("")"},
      {"plain ASCII 123", R"("plain ASCII 123")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir", R"("C:\\dir")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string_view("\0\x01\x1f\x7f", 4), R"("\u0000\u0001\u001f)"
                                              "\x7f\""},
      {"\b\f", R"("\u0008\u000c")"},
      {"<script>&amp;</script>", R"("<script>&amp;</script>")"},
      {"/path", R"("/path")"},
      // Well-formed multi-byte sequences are copied: 2, 3 and 4 bytes, the highest code point, U+2028.
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf \xe2\x80\xa8",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf \xe2\x80\xa8\""},
      // Every byte outside a well-formed sequence becomes one U+FFFD.
      {"a\xffz", R"("a\ufffdz")"},
      {"\x80", R"("\ufffd")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},                      // truncated at the end
      {"\xe2\x82z", R"("\ufffd\ufffdz")"},                    // truncated before ASCII
      {"\xf0\x9f\x98", R"("\ufffd\ufffd\ufffd")"},            // truncated four-byte sequence
      {"\xc3\xa9\xc3", "\"\xc3\xa9\\ufffd\""},                // valid character, then a lone lead byte
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong "/"
      {"\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},            // overlong three-byte form
      {"\xf0\x80\x80\xaf", R"("\ufffd\ufffd\ufffd\ufffd")"},  // overlong four-byte form
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // UTF-16 surrogate U+D800
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\xf5\x80", R"("\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Json(c.text), c.expected) << "input: " << testing::PrintToString(std::string(c.text));
  }
}

TEST(AppendJsonString, AppendsToWhatIsThere) {
  std::string out = "{\"k\":";
  AppendJsonString(out, "v");
  EXPECT_EQ(out, R"({"k":"v")");
}

}  // namespace
