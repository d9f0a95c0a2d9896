#include "platform/http/entity_tag.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
    EXPECT_EQ(ListMatches(c.list, "\"v1\"", TagComparison::Strong), c.strong) << c.list;
    EXPECT_EQ(ListMatches(c.list, "\"v1\"", TagComparison::Weak), c.weak) << c.list;
  }
  EXPECT_TRUE(ListMatches("\"caf\xc3\xa9\"", "\"caf\xc3\xa9\"", TagComparison::Strong));
  EXPECT_TRUE(ListMatches("\"v1\"", "W/\"v1\"", TagComparison::Weak));
  EXPECT_FALSE(ListMatches("\"v1\"", "W/\"v1\"", TagComparison::Strong));
  EXPECT_FALSE(ListMatches("*", "not a tag", TagComparison::Weak));
}

TEST(EntityTag, IfRangeNamesOneStrongTag) {
  for (const char* value : {"\"v1\"", " \"v1\" "}) EXPECT_TRUE(IsStrongMatch(value, "\"v1\"")) << value;
  for (const char* value :
       {"W/\"v1\"", "\"v0\"", "*", "\"v1\", \"v0\"", "\"v0\", \"v1\"", "Sun, 06 Nov 1994 08:49:37 GMT", ""}) {
    EXPECT_FALSE(IsStrongMatch(value, "\"v1\"")) << value;
  }
  EXPECT_FALSE(IsStrongMatch("W/\"v1\"", "W/\"v1\""));
}

}  // namespace

namespace {

using platform::http::FieldMatches;
using platform::http::Headers;
using platform::http::StrongEntityTag;

TEST(StrongEntityTag, IsTheQuotedFnv1aHashOfTheBytes) {
  EXPECT_EQ(StrongEntityTag(""), "\"cbf29ce484222325\"");
  EXPECT_EQ(StrongEntityTag("a"), "\"af63dc4c8601ec8c\"");
  EXPECT_EQ(StrongEntityTag("foobar"), "\"85944171f73967e8\"");
  EXPECT_NE(StrongEntityTag("foobar"), StrongEntityTag("foobas"));
}

// If-None-Match sent on several lines is one list, compared weakly.
TEST(EntityTag, FieldsOnSeveralLinesAreOneList) {
  const std::string tag = "\"85944171f73967e8\"";
  struct Case {
    std::vector<std::string> fields;
    bool named;
  } cases[] = {
      {{}, false},
      {{""}, false},
      {{"\"a\"", tag}, true},
      {{"\"a\"", "W/" + tag}, true},
      {{"\"a\"", "*"}, true},
      {{"\"a\"", "\"b\""}, false},
      {{"\"a\"", "**"}, false},
      {{"\"unterminated, " + tag}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.fields));
    Headers headers;
    for (const auto& field : c.fields) headers.add("If-None-Match", field);
    EXPECT_EQ(FieldMatches(headers, "If-None-Match", tag, platform::http::TagComparison::Weak), c.named);
  }
}

}  // namespace
