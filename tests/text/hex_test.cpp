/*
 * Checks the reading of one hex digit and the writing of one byte as two digits. The reader is
 * pinned to fixed values first, so the round trip over all 256 bytes can rely on it.
 */
#include "platform/text/hex.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::text::AppendHexByte;
using platform::text::HexCase;
using platform::text::HexValue;

// The characters next to each run of digits in ASCII are where a range check goes wrong.
TEST(Hex, ReadsDigitsOfEitherCaseAndNothingNextToThem) {
  struct Case {
    char c;
    int value;
  } cases[] = {
      {'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'/', -1},
      {':', -1}, {'`', -1}, {'g', -1}, {'@', -1}, {'G', -1}, {' ', -1}, {'\xe0', -1},
  };
  for (const auto& c : cases) EXPECT_EQ(HexValue(c.c), c.value) << c.c;
}

TEST(Hex, WritesEveryByteAsTwoDigitsThatReadBack) {
  for (unsigned byte = 0; byte < 256; ++byte) {
    for (HexCase letters : {HexCase::Lower, HexCase::Upper}) {
      std::string out;
      AppendHexByte(out, static_cast<unsigned char>(byte), letters);
      ASSERT_EQ(out.size(), 2u);
      EXPECT_EQ(HexValue(out[0]) * 16 + HexValue(out[1]), static_cast<int>(byte)) << out;
      // A digit of the wrong case reads back to the same value, so the round trip cannot notice
      // it; this search does.
      const char* otherCase = letters == HexCase::Lower ? "ABCDEF" : "abcdef";
      EXPECT_EQ(out.find_first_of(otherCase), std::string::npos) << out;
    }
  }
  // Two calls on one string show that the digits are appended, and that the case is lower when
  // none is given.
  std::string out;
  AppendHexByte(out, 0xaf);
  AppendHexByte(out, 0xaf, HexCase::Upper);
  EXPECT_EQ(out, "afAF");
}

}  // namespace
