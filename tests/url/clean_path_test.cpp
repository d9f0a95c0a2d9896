/*
 * Runs one table of paths through the three functions: cleaning must give the listed result, the
 * clean check must say yes exactly when cleaning changes nothing, and a cleaned path must pass it.
 */
#include <gtest/gtest.h>

#include "platform/url/clean_path.hpp"

namespace {

TEST(CleanPath, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "/"},          {"/", "/"},          {"a/b", "/a/b"},    {"//a///b", "/a/b"},  {"/a/b/", "/a/b/"},
      {"/a/./b", "/a/b"}, {"/a/../b", "/b"},   {"/../../x", "/x"}, {"/a/..", "/"},       {"/a/../", "/"},
      {"/a/b/..", "/a"},  {"/a/b/../", "/a/"}, {"/.", "/"},        {"/..a/b", "/..a/b"}, {"/a\\..\\b", "/a\\..\\b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::url::CleanPath(c.in), c.out) << c.in;
    // The router skips the cleaning of a path that needs none.
    EXPECT_EQ(platform::url::IsCleanPath(c.in), std::string_view(c.in) == c.out) << c.in;
    EXPECT_TRUE(platform::url::IsCleanPath(c.out)) << c.out;
    // A new string for each row, so nothing left by an earlier path can reach this result.
    std::string storage;
    EXPECT_EQ(platform::url::CleanPathView(c.in, storage), c.out) << c.in;
  }
}

}  // namespace
