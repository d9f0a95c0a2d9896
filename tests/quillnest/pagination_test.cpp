/*
 * Checks the paging arithmetic with tables of cases and no server. ParsePageNumber turns an id's
 * text into a signed 64-bit number or an error, and BuildPostPage turns such a number and the last
 * page's number into link texts. Zero and negative pages pass through both, so neither function
 * decides whether a page exists.
 */
#include "quillnest/pagination.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using quillnest::BuildPostPage;
using quillnest::ParsePageNumber;

// The whole text must be one ASCII decimal with at most one sign; spaces, fractions and other
// digits are refused. Both 64-bit limits parse, and one step beyond either fails.
TEST(ParsePageNumber, AcceptsSignedDecimalsInRangeOnly) {
  constexpr auto Max = std::numeric_limits<std::int64_t>::max();
  constexpr auto Min = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  } cases[] = {
      {"1", 1},
      {"+2", 2},
      {"02", 2},
      {"-4", -4},
      {"0", 0},
      {"9223372036854775807", Max},
      {"-9223372036854775808", Min},
      {"9223372036854775808", {}},
      {"-9223372036854775809", {}},
      {"", {}},
      {"+", {}},
      {"-", {}},
      {"abc", {}},
      {"1.5", {}},
      {" 1", {}},
      {"1 ", {}},
      {"+-1", {}},
      {"１", {}},
      {"0x10", {}},
  };
  for (const auto& c : cases) {
    auto parsed = ParsePageNumber(c.text);
    if (c.value) {
      ASSERT_TRUE(parsed) << c.text;
      EXPECT_EQ(*parsed, *c.value) << c.text;
    } else {
      EXPECT_FALSE(parsed) << c.text;
    }
  }
  // The message tells malformed text from a number that is too large.
  EXPECT_EQ(ParsePageNumber("abc").error().message(), "page number: parsing \"abc\": invalid syntax");
  EXPECT_EQ(ParsePageNumber("99999999999999999999").error().message(),
            "page number: parsing \"99999999999999999999\": value out of range");
}

// Page 5 of 3 still links to 4 and 6, and page 1 of 0 links on to 2, because no ordering is
// tested.
TEST(BuildPostPage, TestsOnlyEqualityWithTheFirstAndLastPage) {
  struct Case {
    std::int64_t page, last;
    bool hasPrev, hasNext;
    const char *prev, *next;
  } cases[] = {
      {1, 1, false, false, "", ""},  {1, 3, false, true, "", "2"},    {1, 0, false, true, "", "2"},
      {3, 3, true, false, "2", ""},  {2, 3, true, true, "1", "3"},    {0, 0, true, false, "-1", ""},
      {0, 3, true, true, "-1", "1"}, {-4, 3, true, true, "-5", "-3"}, {5, 3, true, true, "4", "6"},
  };
  for (const auto& c : cases) {
    auto links = BuildPostPage(c.page, c.last);
    SCOPED_TRACE(std::to_string(c.page) + " of " + std::to_string(c.last));
    EXPECT_EQ(links.HasPrev, c.hasPrev);
    EXPECT_EQ(links.HasNext, c.hasNext);
    EXPECT_EQ(links.Prev, c.prev);
    EXPECT_EQ(links.Next, c.next);
    EXPECT_EQ(links.Last, std::to_string(c.last));
  }
  // At the ends of the range the neighbour that does not exist is left empty rather than wrapped.
  auto top = BuildPostPage(std::numeric_limits<std::int64_t>::max(), 1);
  EXPECT_EQ(top.Next, "");
}

}  // namespace
