/*
 * Checks how entity tags from conditional requests are compared with a resource's own tag:
 * ListMatches for lists under strong or weak comparison, IsStrongMatch for a single tag. Both are
 * called directly with header text, without a server.
 */
#include "platform/http/entity_tag.hpp"

#include <gtest/gtest.h>

namespace {

using platform::http::IsStrongMatch;
using platform::http::ListMatches;
using platform::http::TagComparison;

// How the lists of If-Match and If-None-Match are read, against the strong tag "\"v1\"".
TEST(EntityTag, ListsAreReadElementByElement) {
  struct Case {
    const char* list;
    bool strong;
    bool weak;
  } cases[] = {
      {"\"v1\"", true, true},
      {"W/\"v1\"", false, true},
      {"*", true, true},
      {" \t*\t ", true, true},
      {"\"v0\",\"v1\"", true, true},
      {" , \"v0\" ,, \"v1\" , ", true, true},
      {"\"v0\", W/\"v1\"", false, true},
      {"\"v0\"", false, false},
      {"", false, false},
      {"  ,  ", false, false},
      {"\"V1\"", false, false},
      {"v1", false, false},
      {"\"v1", false, false},
      {"w/\"v1\"", false, false},
      {"W/ \"v1\"", false, false},
      {"\"v\"1\"", false, false},
      {"\"v0\" junk, \"v1\"", false, false},  // a malformed element ends the list
      {"*junk", false, false},
      {"\"\"", false, false},
  };
  for (const auto& c : cases) {
    // Each list is read under both comparisons; the rows where they differ match only through a W/
    // tag.
    EXPECT_EQ(ListMatches(c.list, "\"v1\"", TagComparison::Strong), c.strong) << c.list;
    EXPECT_EQ(ListMatches(c.list, "\"v1\"", TagComparison::Weak), c.weak) << c.list;
  }
  EXPECT_TRUE(ListMatches("\"caf\xc3\xa9\"", "\"caf\xc3\xa9\"", TagComparison::Strong));
  EXPECT_TRUE(ListMatches("\"v1\"", "W/\"v1\"", TagComparison::Weak));
  // Strong comparison fails if either side is weak; here it is the resource's tag, not the list's.
  EXPECT_FALSE(ListMatches("\"v1\"", "W/\"v1\"", TagComparison::Strong));
  // Even "*" needs a well-formed tag to match.
  EXPECT_FALSE(ListMatches("*", "not a tag", TagComparison::Weak));
}

TEST(EntityTag, IfRangeNamesOneStrongTag) {
  for (const char* value : {"\"v1\"", " \"v1\" "}) EXPECT_TRUE(IsStrongMatch(value, "\"v1\"")) << value;
  // A list is refused even where it contains the tag, and so is a date.
  for (const char* value :
       {"W/\"v1\"", "\"v0\"", "*", "\"v1\", \"v0\"", "\"v0\", \"v1\"", "Sun, 06 Nov 1994 08:49:37 GMT", ""}) {
    EXPECT_FALSE(IsStrongMatch(value, "\"v1\"")) << value;
  }
  // Equal weak tags are still no strong match.
  EXPECT_FALSE(IsStrongMatch("W/\"v1\"", "W/\"v1\""));
}

}  // namespace
