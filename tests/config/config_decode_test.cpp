/*
 * Checks how DecodeConfig turns TOML text into a Configuration: the defaults, the matching of
 * keys, the conversion of values and the error texts. The cases sit in tables of input and
 * expected outcome, and each message carries the input that failed. Expected configurations are
 * built by With from the defaults, so a field that a case does not mention is checked to have kept
 * its default.
 */
#include <gtest/gtest.h>

#include "config/config.hpp"
#include "config/config_decode.hpp"

namespace {

using config::Configuration;
using config::DecodeConfig;

// Takes a plain function pointer, so the lambdas handed to it cannot capture anything.
Configuration With(void (*change)(Configuration&)) {
  Configuration config;
  change(config);
  return config;
}

// The six fields are compared by hand: a field added to Configuration must be added here too, or a
// difference in it goes unnoticed.
bool operator==(const Configuration& a, const Configuration& b) {
  return a.ListenAddr == b.ListenAddr && a.ExitWait == b.ExitWait && a.DBType == b.DBType &&
         a.DBConnect == b.DBConnect && a.LogLevel == b.LogLevel && a.Files == b.Files;
}

// The defaults are spelled out first, because comparing the decoded result with a default object
// alone would not notice a changed default.
TEST(ConfigDecode, DefaultsWhenTheFileIsEmpty) {
  Configuration defaults;
  EXPECT_EQ(defaults.ListenAddr, "127.0.0.1:9001");
  EXPECT_EQ(defaults.ExitWait, 15);
  EXPECT_EQ(defaults.DBType, "postgres");
  EXPECT_EQ(defaults.DBConnect, "");
  EXPECT_EQ(defaults.LogLevel, "info");
  EXPECT_EQ(defaults.Files, "public");
  auto empty = DecodeConfig("");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(*empty == defaults);
}

// Numbers and booleans become text in the text fields. Floats are written without an exponent or a
// needless fraction: 3.0 gives "3", 1e-7 gives "0.0000001" and -0.0 keeps its sign as "-0".
// Unknown keys are ignored, and so is a ListenAddr inside another table.
TEST(ConfigDecode, KeysAnyCaseAndValuesConvertedToText) {
  struct Case {
    std::string toml;
    Configuration expected;
  } cases[] = {
      {"listenaddr = \"0.0.0.0:80\"", With([](Configuration& c) { c.ListenAddr = "0.0.0.0:80"; })},
      {"LISTENADDR = 9001", With([](Configuration& c) { c.ListenAddr = "9001"; })},
      {"ExitWait = 30\nexitwait_not = 1", With([](Configuration& c) { c.ExitWait = 30; })},
      {"EXITWAIT = 0", With([](Configuration& c) { c.ExitWait = 0; })},
      {"exitWait = -3", With([](Configuration& c) { c.ExitWait = -3; })},
      {"LogLevel = \"Debug\"", With([](Configuration& c) { c.LogLevel = "Debug"; })},
      {"DbConnect = \"host=/tmp dbname=blog\"\ndbtype = \"pg\"",
       With([](Configuration& c) { c.DBConnect = "host=/tmp dbname=blog", c.DBType = "pg"; })},
      {"Files = 1.5", With([](Configuration& c) { c.Files = "1.5"; })},
      {"Files = 3.0", With([](Configuration& c) { c.Files = "3"; })},
      {"Files = 0.1", With([](Configuration& c) { c.Files = "0.1"; })},
      {"Files = 1e20", With([](Configuration& c) { c.Files = "100000000000000000000"; })},
      {"Files = 1e-7", With([](Configuration& c) { c.Files = "0.0000001"; })},
      {"Files = -0.0", With([](Configuration& c) { c.Files = "-0"; })},
      {"Files = true\nLogLevel = false", With([](Configuration& c) { c.Files = "1", c.LogLevel = "0"; })},
      {"Files = -42", With([](Configuration& c) { c.Files = "-42"; })},
      {"Unknown = [1]\n[other]\nListenAddr = \"nested is ignored\"", Configuration{}},
  };
  for (const auto& c : cases) {
    auto config = DecodeConfig(c.toml);
    // ASSERT ends the test here, since a failed result holds no configuration to dereference
    // below.
    ASSERT_TRUE(config) << c.toml << ": " << config.error().message();
    EXPECT_TRUE(*config == c.expected) << c.toml;
  }
}

// ExitWait refuses even "15" in quotes, so text is not converted to a number. The last case has
// two bad fields and expects both in one error, which means decoding must go on after the first.
TEST(ConfigDecode, UnconvertibleValuesNameTheirFields) {
  struct Case {
    std::string toml;
    std::vector<std::string> fields;
  } cases[] = {
      {"ExitWait = \"15s\"", {"ExitWait"}},
      {"ExitWait = \"15\"", {"ExitWait"}},
      {"ExitWait = 1.5", {"ExitWait"}},
      {"ExitWait = true", {"ExitWait"}},
      {"ListenAddr = [\"a\"]", {"ListenAddr"}},
      {"[Files]\nx = 1", {"Files"}},
      {"dbconnect = 2024-01-02T03:04:05Z", {"DBConnect"}},
      {"LogLevel = 2024-01-02\nexitwait = 'x'", {"ExitWait", "LogLevel"}},
  };
  for (const auto& c : cases) {
    auto config = DecodeConfig(c.toml);
    ASSERT_FALSE(config) << c.toml;
    for (const auto& field : c.fields) {
      // The space after the field's name keeps it from matching the start of a longer name. The
      // order of the fields in the message is not checked.
      EXPECT_NE(config.error().message().find("field " + field + " "), std::string::npos)
          << c.toml << ": " << config.error().message();
    }
  }
}

TEST(ConfigDecode, InvalidTomlIsAParseError) {
  // In turn: a missing value, a missing key, a repeated key, an unclosed table header and an
  // unclosed string.
  for (const char* toml : {"ListenAddr = ", "= 1", "a = 1\na = 2", "[x\n", "ListenAddr = \"open"}) {
    auto config = DecodeConfig(toml);
    ASSERT_FALSE(config) << toml;
    // Only the fixed start of the message is compared; the line number and the detail after it are
    // left open.
    EXPECT_TRUE(config.error().message().starts_with("While parsing config: toml: line ")) << config.error().message();
  }
}

}  // namespace
