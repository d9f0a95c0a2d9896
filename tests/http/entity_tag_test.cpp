#include "platform/http/entity_tag.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::http::Headers;
using platform::http::IfNoneMatchNames;
using platform::http::StrongEntityTag;

TEST(StrongEntityTag, IsTheQuotedFnv1aHashOfTheBytes) {
  EXPECT_EQ(StrongEntityTag(""), "\"cbf29ce484222325\"");
  EXPECT_EQ(StrongEntityTag("a"), "\"af63dc4c8601ec8c\"");
  EXPECT_EQ(StrongEntityTag("foobar"), "\"85944171f73967e8\"");
  EXPECT_NE(StrongEntityTag("foobar"), StrongEntityTag("foobas"));
}

TEST(IfNoneMatchNames, ListsWeakComparisonAndTheStar) {
  const std::string tag = "\"85944171f73967e8\"";
  struct Case {
    std::vector<std::string> fields;
    bool named;
  } cases[] = {
      {{}, false},
      {{tag}, true},
      {{"W/" + tag}, true},
      {{"\"other\""}, false},
      {{"\"other\", " + tag}, true},
      {{"\"a\",W/\"b\" ,\t" + tag + " , "}, true},
      {{", ,\"a\",,"}, false},
      {{"*"}, true},
      {{" * "}, true},
      {{""}, false},
      {{"\"a\"", tag}, true},  // two fields are one list
      {{"\"a\"", "*"}, true},
      // Not the tag: its hash without quotes, another case, a weak indicator spelt in lower case.
      {{"85944171f73967e8"}, false},
      {{"\"85944171F73967E8\""}, false},
      {{"w/" + tag}, false},
      // A field that is not a list of entity tags is disregarded whole.
      {{tag + " garbage"}, false},
      {{tag + ", *"}, false},
      {{"\"unterminated, " + tag}, false},
      {{tag + "\"x\""}, false},
      {{"\"a\"", "**"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.fields));
    Headers headers;
    for (const auto& field : c.fields) headers.add("If-None-Match", field);
    EXPECT_EQ(IfNoneMatchNames(headers, tag), c.named);
  }
}

}  // namespace
