/*
 * Checks the header list and the lookup of one query parameter. The first test erases, sets and
 * clears fields, then compares the list with one that never held them; the second runs raw query
 * strings through queryValue.
 */
#include <gtest/gtest.h>

#include "platform/http/request.hpp"

namespace {

using platform::http::Headers;
using platform::http::Request;

// Erased and cleared fields keep their storage for later ones; none of them may show again.
TEST(Headers, ErasedAndClearedFieldsStayGone) {
  Headers h;
  h.add("A", "1");
  h.add("B", "a value longer than a short string holds");
  h.add("c", "3");
  h.add("b", "4");
  h.erase("b");
  Headers expected;
  expected.add("A", "1");
  expected.add("c", "3");
  EXPECT_TRUE(h == expected);
  // The name matches "A" without regard to case. The old field goes and the new one is put last,
  // so "c" moves to the front.
  h.set("a", "5");
  EXPECT_EQ(h.fields().size(), 2u);
  EXPECT_EQ(h.fields()[0].first, "c");
  EXPECT_EQ(h.get("A"), "5");
  h.clear();
  EXPECT_TRUE(h.empty());
  EXPECT_FALSE(h.has("c"));
  h.add("D", "6");
  Headers fresh;
  fresh.add("D", "6");
  EXPECT_TRUE(h == fresh);
  EXPECT_FALSE(h.has("B"));
}

TEST(RequestQueryValue, TakesTheFirstDecodedValue) {
  struct Case {
    const char* query;
    const char* expected;
  } cases[] = {
      {"id=2", "2"},
      {"id=2&id=3", "2"},
      {"x=1&id=a+b", "a b"},
      {"id=%41%2b", "A+"},
      {"", ""},
      {"id", ""},
      {"id=%zz&id=7", "7"},
      {"id;x=1&id=5", "5"},
      {"ID=1", ""},
      {"id=%", ""},
      {"id=%4&id=9", "9"},
      {"id=a%41b+c%20d+", "aAb c d "},
      {"%69d=%2B%2b", "++"},
  };
  // A pair with a broken escape is passed over and the search goes on: "id=%zz&id=7" gives "7".
  for (const auto& c : cases) {
    Request r;
    r.rawQuery = c.query;
    EXPECT_EQ(r.queryValue("id"), c.expected) << c.query;
  }
}

}  // namespace
