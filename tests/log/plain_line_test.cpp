/*
 * Checks that PlainLine writes a date and time, the text and one line feed to standard error,
 * matching what was captured against a pattern.
 */
#include <gtest/gtest.h>

#include <regex>

#include "platform/log/plain_line.hpp"
#include "tests/log/captured_output.hpp"

namespace {

using log_test::CapturedStandardError;
using platform::log::PlainLine;

TEST(PlainLine, PrefixesLocalDateAndTimeAndEndsWithOneLineFeed) {
  const std::string dateTime = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";
  struct Case {
    const char* text;
    std::string expectedPattern;
  } cases[] = {
      {"cannot open config", dateTime + "cannot open config\n"},
      {"already ended\n", dateTime + "already ended\n"},
      {"", dateTime + "\n"},
  };
  for (const auto& c : cases) {
    std::string written;
    {
      CapturedStandardError captured;
      PlainLine(c.text);
      written = captured.text();
    }
    // regex_match must cover the whole text, so a doubled line feed fails too.
    EXPECT_TRUE(std::regex_match(written, std::regex(c.expectedPattern))) << written;
  }
}

}  // namespace
