// Random configuration files, command lines and dates for the programs' own input readers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/inkdrop/parse_time.hpp"
#include "config/config_decode.hpp"
#include "platform/flags/flag_set.hpp"
#include "tests/robustness/mutator.hpp"

namespace {

using robustness::Mutator;

TEST(ConfigRobustness, BrokenFilesDecodeOrFailWithAMessage) {
  const std::vector<std::string> files = {
      "ListenAddr = \"127.0.0.1:9001\"\nDBConnect = \"host=127.0.0.1 port=5433 user=postgres dbname=q\"\nExitWait = "
      "15\n",
      "listenaddr = ':80'\nexitwait = -1\ndbtype = 'postgres'\nloglevel = \"debug\"\nfiles = \"\"\"\npublic\"\"\"\n"
      "[extra]\nkey = [1, 2.5, true, 1979-05-27T07:32:00Z]\n",
      "Files = 3.25\nLogLevel = true\nDBConnect = { a = 1 }\n"};
  const std::vector<std::string> tokens = {"ListenAddr",
                                           "ExitWait",
                                           "exitwait",
                                           "Files",
                                           "DBConnect",
                                           " = ",
                                           "=",
                                           "\"",
                                           "'",
                                           "'''",
                                           "\"\"\"",
                                           "[",
                                           "]",
                                           "[[",
                                           "]]",
                                           "{",
                                           "}",
                                           ",",
                                           ".",
                                           "#",
                                           "\n",
                                           "\r\n",
                                           "\\",
                                           "\\u0000",
                                           "\\U0010FFFF",
                                           "\\uD800",
                                           "\\x41",
                                           "9223372036854775807",
                                           "9223372036854775808",
                                           "-9223372036854775808",
                                           "0x7fffffffffffffff",
                                           "0b102",
                                           "1e999",
                                           "-1e-999",
                                           "nan",
                                           "-inf",
                                           "1_000",
                                           "__1",
                                           "true",
                                           "1979-05-27T07:32:00Z",
                                           "24:61:61",
                                           "1979-02-30",
                                           std::string(1, '\0'),
                                           "\xff",
                                           "\xc3\xa9",
                                           "\xed\xa0\x80",
                                           std::string(300, '['),
                                           "a=" + std::string(300, '['),
                                           std::string(300, '{')};
  Mutator mutator(99);
  for (int round = 0; round < 3000; ++round) {
    std::string text = mutator.chance(10) ? mutator.bytes(400) : mutator.mutate(mutator.pick(files), tokens);
    auto config = config::DecodeConfig(text);
    EXPECT_TRUE(config.has_value() || !config.error().message().empty()) << testing::PrintToString(text);
  }
}

TEST(FlagsRobustness, RandomCommandLinesParseOrFail) {
  const std::vector<std::string> tokens = {"-",
                                           "--",
                                           "---",
                                           "-f",
                                           "--file",
                                           "--file=",
                                           "--file=x",
                                           "-fx",
                                           "-f=x",
                                           "-tv",
                                           "-vt",
                                           "-vf",
                                           "-vv",
                                           "--title",
                                           "-t",
                                           "--created=2024-01-01",
                                           "--version",
                                           "--version=false",
                                           "--version=maybe",
                                           "-v=1",
                                           "--help",
                                           "-h",
                                           "--help=1",
                                           "--unknown",
                                           "-z",
                                           "=",
                                           "-=",
                                           "--=x",
                                           "",
                                           " ",
                                           "x",
                                           std::string(1, '\0'),
                                           "-\xff",
                                           "--\xc3\xa9",
                                           std::string(5000, 'f')};
  Mutator mutator(7);
  for (int round = 0; round < 3000; ++round) {
    platform::flags::FlagSet flags("inkdrop");
    flags.addText("file", 'f', "the post's HTML file");
    flags.addText("title", 't', "the post's title");
    flags.addText("created", '\0', "the post's date");
    flags.addTruth("version", 'v', "print the version");
    std::vector<std::string> arguments;
    for (std::size_t n = mutator.below(6); n > 0; --n) {
      arguments.push_back(mutator.chance(10) ? mutator.bytes(8) : mutator.pick(tokens));
    }
    auto parsed = flags.parse(arguments);
    EXPECT_TRUE(parsed.has_value() || !parsed.error().message().empty());
    (void)flags.text("file");
    (void)flags.truth("version");
    EXPECT_FALSE(flags.usage().empty());
  }
}

TEST(ParseTimeRobustness, RandomTextsGiveADateOrAnError) {
  const std::vector<std::string> tokens = {"-",
                                           "--",
                                           "+",
                                           "++",
                                           "0",
                                           "1",
                                           "2024",
                                           "02",
                                           "12",
                                           "13",
                                           "31",
                                           "00",
                                           "9223372036854775807",
                                           "9223372036854775808",
                                           "1000000000000",
                                           "999999999999999999",
                                           "292277026596",
                                           " ",
                                           "T",
                                           std::string(1, '\0'),
                                           "\xff",
                                           "\xef\xbc\x91"};
  Mutator mutator(2024);
  for (int round = 0; round < 5000; ++round) {
    std::string text = mutator.chance(10) ? mutator.bytes(30) : mutator.join(tokens, 7);
    auto time = inkdrop::parseTime(text);
    EXPECT_TRUE(time.has_value() || !time.error().message().empty()) << testing::PrintToString(text);
  }
}

}  // namespace
