/*
 * Compares quoted text and quoted letters with literal results. Each form escapes its own
 * delimiter: the double quote in text, the single quote in a letter.
 */
#include "platform/text/quote.hpp"

#include <gtest/gtest.h>

namespace {

using platform::text::QuoteLetter;
using platform::text::QuoteText;

TEST(Quote, EscapesQuotesBackslashesControlsAndBrokenUtf8) {
  struct Case {
    std::string text, quoted;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"\n\t\r\a\b\f\v", R"("\n\t\r\a\b\f\v")"},
      {std::string("\0\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
      {"\xc2\x85", R"("\u0085")"},
      {"\xff\xc3", R"("\xff\xc3")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},
      {"'", R"("'")"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteText(c.text), c.quoted) << c.text;
}

TEST(Quote, QuotesOneLetterBetweenSingleQuotes) {
  EXPECT_EQ(QuoteLetter('x'), "'x'");
  EXPECT_EQ(QuoteLetter('\''), R"('\'')");
  EXPECT_EQ(QuoteLetter('"'), R"('"')");
  EXPECT_EQ(QuoteLetter('\\'), R"('\\')");
  EXPECT_EQ(QuoteLetter('\n'), R"('\n')");
  EXPECT_EQ(QuoteLetter('\xc3'), R"('\xc3')");
}

}  // namespace
