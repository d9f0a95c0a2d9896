/*
 * Checks the command line parser by feeding argument lists to a small sample set and reading the
 * values back by long name. Parsing writes into the set itself, so each case builds a new one to
 * keep earlier values out. Success, error texts, the help request and the usage listing are tested
 * separately. Wherever parsing is expected to work, its result is checked before any value is
 * read.
 */
#include "platform/flags/flag_set.hpp"

#include <gtest/gtest.h>

namespace {

using platform::flags::ErrHelp;
using platform::flags::FlagSet;

// The flags are added out of alphabetical order, which lets the usage test see sorting. The '\0'
// stands for no short letter.
FlagSet SampleSet() {
  FlagSet set("tool");
  set.addText("file", 'f', "The file.");
  set.addText("title", 't', "The title.");
  set.addTruth("version", 'v', "Print the version.");
  set.addTruth("quiet", '\0', "Say nothing.");
  return set;
}

// The defaults equal what unset flags read as, so a case lists only what its arguments change, and
// {} means nothing was set.
struct Parsed {
  std::string file, title;
  bool version = false;
  bool quiet = false;
  friend bool operator==(const Parsed&, const Parsed&) = default;
};

// GoogleTest prints a mismatch through this operator, so a failed case shows field names and
// values.
std::ostream& operator<<(std::ostream& out, const Parsed& p) {
  return out << "{file=" << p.file << " title=" << p.title << " version=" << p.version << " quiet=" << p.quiet << "}";
}

TEST(FlagSet, ParsesValuesTheGnuWay) {
  // A text flag without an attached value takes the next argument whatever it looks like: "--file"
  // "-t" "T" gives the file "-t" and leaves "T" as a plain argument. Likewise a "--" taken as a
  // value does not end the flags. One "=" after a short letter is dropped, so "-t==b" gives "=b",
  // and "-file" is -f with "ile". Plain arguments may stand between flags, and the last of
  // repeated flags wins.
  struct Case {
    std::vector<std::string> arguments;
    Parsed expected;
  } cases[] = {
      {{}, {}},
      {{"--file=a.html", "--title", "T"}, {"a.html", "T", false, false}},
      {{"--file", "-t", "T"}, {"-t", "", false, false}},
      {{"--file", "--", "x"}, {"--", "", false, false}},
      {{"--file="}, {}},
      {{"--title=a=b"}, {"", "a=b", false, false}},
      {{"-f", "a", "-tT"}, {"a", "T", false, false}},
      {{"-file", "x.html"}, {"ile", "", false, false}},
      {{"-f=a", "-t==b"}, {"a", "=b", false, false}},
      {{"-vf", "a"}, {"a", "", true, false}},
      {{"-vfa"}, {"a", "", true, false}},
      {{"-v=false", "-f", "a"}, {"a", "", false, false}},
      {{"--version", "--version=0"}, {}},
      {{"--version=f", "-v"}, {"", "", true, false}},
      {{"--quiet=True"}, {"", "", false, true}},
      {{"-f", "a", "--file", "b", "-fc"}, {"c", "", false, false}},
      {{"a.html", "-", "", "--title", "T", "b"}, {"", "T", false, false}},
      {{"--", "--file=a", "-v"}, {}},
      {{"-t", "--", "--file=a"}, {"a", "--", false, false}},
  };
  for (const auto& c : cases) {
    FlagSet set = SampleSet();
    auto parsed = set.parse(c.arguments);
    ASSERT_TRUE(parsed) << parsed.error().message();
    Parsed got{set.text("file"), set.text("title"), set.truth("version"), set.truth("quiet")};
    EXPECT_EQ(got, c.expected) << testing::PrintToString(c.arguments);
  }
}

TEST(FlagSet, AcceptsEveryTruthSpellingAndNothingElse) {
  for (std::string spelling : {"1", "t", "T", "TRUE", "true", "True"}) {
    FlagSet set = SampleSet();
    ASSERT_TRUE(set.parse({"--version=" + spelling}));
    EXPECT_TRUE(set.truth("version")) << spelling;
  }
  for (std::string spelling : {"0", "f", "F", "FALSE", "false", "False"}) {
    FlagSet set = SampleSet();
    // The leading -v makes the flag true first. Without it the default false would hide a spelling
    // that was accepted but ignored.
    ASSERT_TRUE(set.parse({"-v", "-v=" + spelling}));
    EXPECT_FALSE(set.truth("version")) << spelling;
  }
  // Mixed case such as "tRUE", surrounding blanks and an empty value are refused, so "--version="
  // is not the same as a bare "--version".
  for (std::string spelling : {"", "yes", "tRUE", "2", " true"}) {
    FlagSet set = SampleSet();
    EXPECT_FALSE(set.parse({"--version=" + spelling})) << spelling;
  }
}

TEST(FlagSet, ReportsTheFirstErrorInItsForm) {
  // In a cluster the message quotes what is left from the failing letter on: "-vxf" has used up v,
  // so it reports 'x' in -xf. A flag without a letter is named by its long form alone.
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  } cases[] = {
      {{"--fil=a"}, "unknown flag: --fil"},
      {{"--nope", "--also-not"}, "unknown flag: --nope"},
      {{"-vxf", "a"}, "unknown shorthand flag: 'x' in -xf"},
      {{"-q"}, "unknown shorthand flag: 'q' in -q"},
      {{"-'"}, R"(unknown shorthand flag: '\'' in -')"},
      {{"--title", "T", "--file"}, "flag needs an argument: --file"},
      {{"-vf"}, "flag needs an argument: 'f' in -f"},
      {{"---file=a"}, "bad flag syntax: ---file=a"},
      {{"--=a"}, "bad flag syntax: --=a"},
      {{"--version=yes"},
       R"(invalid argument "yes" for "-v, --version" flag: parseBool: parsing "yes": invalid syntax)"},
      {{"-v="}, R"(invalid argument "" for "-v, --version" flag: parseBool: parsing "": invalid syntax)"},
      {{"--quiet=\"x\""}, R"(invalid argument "\"x\"" for "--quiet" flag: parseBool: parsing "\"x\"": invalid syntax)"},
  };
  for (const auto& c : cases) {
    FlagSet set = SampleSet();
    auto parsed = set.parse(c.arguments);
    ASSERT_FALSE(parsed) << testing::PrintToString(c.arguments);
    EXPECT_EQ(parsed.error().message(), c.error);
  }
}

TEST(FlagSet, HelpIsAskedByNameOrLetterUnlessTheSetDefinesThem) {
  // In the last list the help request comes before an unknown flag and wins, because parsing stops
  // at the first thing it has to report.
  for (std::vector<std::string> arguments :
       {std::vector<std::string>{"--help"}, {"--help=x"}, {"-vh"}, {"-h", "--nope"}}) {
    FlagSet set = SampleSet();
    auto parsed = set.parse(arguments);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), ErrHelp());
  }
  FlagSet own("tool");
  own.addTruth("help", 'h', "Own help.");
  ASSERT_TRUE(own.parse({"-h"}));
  EXPECT_TRUE(own.truth("help"));
}

// Options are sorted by long name, not by order of adding. A missing letter leaves its columns
// blank, and the help starts three blanks after the widest option.
TEST(FlagSet, UsageListsOptionsByLongNameWithAlignedHelp) {
  EXPECT_EQ(SampleSet().usage(),
            "Usage of tool:\n"
            "  -f, --file string    The file.\n"
            "      --quiet          Say nothing.\n"
            "  -t, --title string   The title.\n"
            "  -v, --version        Print the version.\n");
}

}  // namespace
