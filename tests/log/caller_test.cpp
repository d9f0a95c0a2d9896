#include <gtest/gtest.h>

#include "platform/log/detail/caller.hpp"

namespace {

using platform::log::detail::ShortCaller;

TEST(ShortCaller, KeepsTheLastDirectoryAndFileName) {
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/work/src/quillnest/handlers.cpp", "quillnest/handlers.cpp:42"},
      {"src/handlers.cpp", "src/handlers.cpp:42"},
      {"/handlers.cpp", "/handlers.cpp:42"},
      {"handlers.cpp", "handlers.cpp:42"},
      {"", ":42"},
      {"a/b/", "b/:42"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShortCaller(c.path, 42), c.expected) << c.path;
}

}  // namespace
