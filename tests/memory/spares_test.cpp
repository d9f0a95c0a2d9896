/*
 * Checks a bounded store that hands back kept objects, the last one first. Values go in through
 * keep, which drops them when the bound is reached or the policy refuses them, and come out
 * through take, which is empty when nothing suits.
 */
#include "platform/memory/spares.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using platform::memory::Spares;

std::unique_ptr<int> Numbered(int n) { return std::make_unique<int>(n); }

TEST(Spares, HandsOutTheOneKeptLastAndNoneWhenEmpty) {
  Spares<std::unique_ptr<int>> spares(8);
  EXPECT_FALSE(spares.take());
  auto first = Numbered(1);
  // Noted before the move, which leaves first null.
  const int* firstStorage = first.get();
  spares.keep(std::move(first));
  spares.keep(Numbered(2));
  spares.keep(Numbered(3));
  EXPECT_EQ(**spares.take(), 3);
  spares.keep(Numbered(4));
  EXPECT_EQ(**spares.take(), 4);
  EXPECT_EQ(**spares.take(), 2);
  // What comes back is the very object kept, its storage and all.
  auto last = spares.take();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->get(), firstStorage);
  EXPECT_FALSE(spares.take());
}

TEST(Spares, KeepsNoMoreThanTheBound) {
  Spares<std::unique_ptr<int>> spares(2);
  for (int n = 1; n <= 5; ++n) spares.keep(Numbered(n));
  EXPECT_EQ(spares.size(), 2U);
  // The first ones stay: those beyond the bound are dropped, not swapped in.
  EXPECT_EQ(**spares.take(), 2);
  // Only 1 is left here, so 6 fills the second place and 7 is dropped.
  spares.keep(Numbered(6));
  spares.keep(Numbered(7));
  EXPECT_EQ(**spares.take(), 6);
  EXPECT_EQ(**spares.take(), 1);
  EXPECT_FALSE(spares.take());

  Spares<std::unique_ptr<int>> none(0);
  none.keep(Numbered(1));
  EXPECT_FALSE(none.take());
}

TEST(Spares, KeepsOnlyWhatThePolicyFindsWorthKeeping) {
  // Judges capacity and not size, since capacity is the memory a kept string would hold on to.
  auto small = [](const std::string& s) { return s.capacity() <= 100; };
  Spares<std::string, decltype(small)> spares(8, small);
  spares.keep(std::string(1000, 'x'));
  EXPECT_EQ(spares.size(), 0U);
  spares.keep("short");
  spares.keep(std::string(1000, 'y'));
  spares.keep("tiny");
  EXPECT_EQ(*spares.take(), "tiny");
  EXPECT_EQ(*spares.take(), "short");
  EXPECT_FALSE(spares.take());
}

TEST(Spares, TakesTheLastKeptThatFitsAndLeavesTheRestInOrder) {
  Spares<std::string> spares(8);
  for (const char* s : {"aaaa", "b", "cccc", "d"}) spares.keep(s);
  // The search starts at the last kept: "d" is too short, so "cccc" goes first, then "aaaa",
  // leaving "b" and "d" in their order.
  auto four = [](const std::string& s) { return s.size() >= 4; };
  EXPECT_EQ(*spares.take(four), "cccc");
  EXPECT_EQ(*spares.take(four), "aaaa");
  EXPECT_FALSE(spares.take(four));
  EXPECT_EQ(*spares.take(), "d");
  EXPECT_EQ(*spares.take(), "b");
}

}  // namespace
