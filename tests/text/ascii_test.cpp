/*
 * Checks the ASCII character classes, caseless comparison, trimming and decimal parsing of the
 * text library. The class test walks through all 256 byte values, while the others run tables of
 * inputs with their expected results. Failure messages carry the byte or the input, so that a
 * failing row can be found.
 */
#include "platform/text/ascii.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/text/decimal.hpp"

namespace {

using namespace platform::text;

// A view made from a literal leaves out the closing NUL, so byte 0 is expected to be outside the
// classes.
bool In(std::string_view members, char c) { return members.find(c) != std::string_view::npos; }

// Every byte against the members of each class spelled out: a range check that is off by one, or a
// class that takes a neighbour (the vertical tab, a byte above 0x7f), shows here.
TEST(Ascii, ClassesHoldExactlyTheirMembers) {
  const std::string digits = "0123456789";
  const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (int byte = 0; byte < 256; ++byte) {
    // Bytes from 128 up turn negative where char is signed; the functions must cope with that.
    const char c = static_cast<char>(byte);
    SCOPED_TRACE(byte);
    EXPECT_EQ(IsDigit(c), In(digits, c));
    EXPECT_EQ(IsLetter(c), In(letters, c));
    EXPECT_EQ(IsAlphanumeric(c), In(digits + letters, c));
    EXPECT_EQ(IsBlank(c), In(" \t", c));
    EXPECT_EQ(IsAsciiWhitespace(c), In(" \t\n\f\r", c));
    EXPECT_EQ(IsTokenChar(c), In(digits + letters + "!#$%&'*+-.^_`|~", c));
    // The capitals begin at index 26 of the letters. "A" is 65 and must become 97; a byte that is
    // no capital must come back unchanged.
    EXPECT_EQ(ToLower(c), In(letters.substr(26), c) ? static_cast<char>(byte + 32) : c);
  }
  // A token needs at least one character, and a space inside spoils it.
  EXPECT_FALSE(IsToken(""));
  EXPECT_TRUE(IsToken("GET"));
  EXPECT_FALSE(IsToken("GE T"));
  // The byte above 0x7f must pass through as it is.
  EXPECT_EQ(ToLower("Content-Type: TEXT/\xC9"), "content-type: text/\xC9");
}

TEST(Ascii, ComparesWithoutCaseOnlyLetters) {
  struct Case {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"", "", true},
      {"Content-Length", "content-LENGTH", true},
      {"chunked", "chunke", false},
      {"[", "{", false},  // 0x5b and 0x7b differ by the case bit, but are no letters
      {"@", "`", false},
      {"\xC9", "\xE9", false},  // Latin-1 É and é: not ASCII
      {"a\0b", "A\0B", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EqualsIgnoringCase(c.a, c.b), c.equal) << c.a << " " << c.b;
    // The swapped order shows a comparison that treats its two sides differently, such as one that
    // accepts a mere prefix.
    EXPECT_EQ(EqualsIgnoringCase(c.b, c.a), c.equal) << c.b << " " << c.a;
  }
}

TEST(Ascii, TrimsOnlyItsOwnBlanks) {
  struct Case {
    // The expected results are for blanks cut at both ends, blanks cut in front, and ASCII
    // whitespace cut in front. Blanks are space and tab; whitespace adds line feed, form feed and
    // carriage return, so only the last column changes "\r\n\f a\n", to "a\n". The vertical tab
    // belongs to neither.
    std::string_view text, blanks, leadingBlanks, leadingWhitespace;
  } cases[] = {
      {"", "", "", ""},
      {" \t", "", "", ""},
      {" \t a b \t ", "a b", "a b \t ", "a b \t "},
      {"\r\n\f a\n", "\r\n\f a\n", "\r\n\f a\n", "a\n"},
      {"\v a", "\v a", "\v a", "\v a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrimBlanks(c.text), c.blanks) << c.text;
    EXPECT_EQ(TrimLeadingBlanks(c.text), c.leadingBlanks) << c.text;
    EXPECT_EQ(TrimLeadingAsciiWhitespace(c.text), c.leadingWhitespace) << c.text;
  }
}

TEST(Decimal, ReadsOnlyAWholeTextOfDigitsThatFits) {
  struct Case {
    // One text is read as three types, since the limit depends on the type: 65536 is one too many
    // for 16 bits but fits both 64-bit types. No value is expected where the number does not fit,
    // rather than one wrapped or cut to the limit.
    std::string_view text;
    std::optional<std::uint64_t> unsigned64;
    std::optional<std::int64_t> signed64;
    std::optional<std::uint16_t> unsigned16;
  } cases[] = {
      {"0", 0, 0, 0},
      {"007", 7, 7, 7},
      {"65535", 65535, 65535, 65535},
      {"65536", 65536, 65536, std::nullopt},
      {"18446744073709551615", UINT64_MAX, std::nullopt, std::nullopt},
      {"18446744073709551616", std::nullopt, std::nullopt, std::nullopt},
      {"-1", std::nullopt, -1, std::nullopt},
      {"-9223372036854775808", std::nullopt, INT64_MIN, std::nullopt},
      {"-9223372036854775809", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt, std::nullopt},
      {"+1", std::nullopt, std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt, std::nullopt},
      {"\xD9\xA1", std::nullopt, std::nullopt, std::nullopt},  // an Arabic-Indic one
  };
  for (const auto& c : cases) {
    // Leading zeros are accepted, so "007" is 7. A minus sign is accepted for the signed type
    // only, down to its lowest value, and a plus sign for none.
    EXPECT_EQ(ParseDecimal<std::uint64_t>(c.text), c.unsigned64) << c.text;
    EXPECT_EQ(ParseDecimal<std::int64_t>(c.text), c.signed64) << c.text;
    EXPECT_EQ(ParseDecimal<std::uint16_t>(c.text), c.unsigned16) << c.text;
  }
}

}  // namespace
