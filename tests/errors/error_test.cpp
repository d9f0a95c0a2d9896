#include "platform/errors/error.hpp"

#include <gtest/gtest.h>

namespace {

using platform::Error;
using platform::ErrorTag;

const Error& Sentinel() {
  static constexpr ErrorTag Tag;
  static const Error Error(Tag, "thing: not there");
  return Error;
}

const Error& OtherSentinel() {
  static constexpr ErrorTag Tag;
  static const Error Error(Tag, "thing: not there");
  return Error;
}

// A sentinel is told by its identity: its copies, handed up through results, are it; an error with the
// same text, or another sentinel with the same text, is not.
TEST(Error, SentinelIsKnownByIdentityNotByText) {
  platform::Result<int> failed = platform::Fail(Sentinel());
  const Error copied = failed.error();
  struct Case {
    const char* name;
    const Error& error;
    bool isSentinel;
  } cases[] = {
      {"the sentinel", Sentinel(), true},
      {"a copy through a result", copied, true},
      {"the same text", Error("thing: not there"), false},
      {"another sentinel with the same text", OtherSentinel(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.is(Sentinel()), c.isSentinel) << c.name;
}

TEST(Error, AnErrorWithoutTagIsNoSentinelOfAnother) {
  const Error plain("same text");
  EXPECT_FALSE(plain.is(Error("same text")));
  EXPECT_FALSE(plain.is(plain));
}

}  // namespace
