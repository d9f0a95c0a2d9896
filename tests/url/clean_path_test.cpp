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
  for (const auto& c : cases) EXPECT_EQ(platform::url::CleanPath(c.in), c.out) << c.in;
}

}  // namespace
