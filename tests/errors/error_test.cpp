#include "platform/errors/error.hpp"

#include <gtest/gtest.h>

namespace {

using platform::Error;
using platform::ErrorTag;

const Error& sentinel() {
  static constexpr ErrorTag tag;
  static const Error error(tag, "thing: not there");
  return error;
}

const Error& otherSentinel() {
  static constexpr ErrorTag tag;
  static const Error error(tag, "thing: not there");
  return error;
}

// A sentinel is told by its identity: its copies, handed up through results, are it; an error with the
// same text, or another sentinel with the same text, is not.
TEST(Error, SentinelIsKnownByIdentityNotByText) {
  platform::Result<int> failed = platform::fail(sentinel());
  const Error copied = failed.error();
  struct Case {
    const char* name;
    const Error& error;
    bool isSentinel;
  } cases[] = {
      {"the sentinel", sentinel(), true},
      {"a copy through a result", copied, true},
      {"the same text", Error("thing: not there"), false},
      {"another sentinel with the same text", otherSentinel(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.is(sentinel()), c.isSentinel) << c.name;
}

TEST(Error, AnErrorWithoutTagIsNoSentinelOfAnother) {
  const Error plain("same text");
  EXPECT_FALSE(plain.is(Error("same text")));
  EXPECT_FALSE(plain.is(plain));
}

}  // namespace
