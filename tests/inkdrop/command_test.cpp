// The tool's command line, run as a process: option errors, help, the version line and the order in
// which the configuration, the required options, the date and the post file are checked.
#include <gtest/gtest.h>

#include "tests/inkdrop/inkdrop_run.hpp"

namespace {

using inkdrop_test::FatalMessage;
using inkdrop_test::ToolPlace;

// Compared in full with what the tool prints, so a changed option or help text has to be changed
// here too.
const std::string Usage =
    "Usage of inkdrop:\n"
    "  -c, --created string   Optionally, specify the post creation time, in YYYY-MM-DD format.\n"
    "  -f, --file string      Specify the post file to add.\n"
    "  -m, --markdown         Convert the post file from Markdown to HTML before adding it.\n"
    "  -t, --title string     Specify the post title.\n"
    "  -v, --version          Print the version string and exit.\n";

// No configuration exists: these runs must end before it is looked for.
TEST(InkdropCommand, OptionErrorsGoToBothStreamsWithTheUsageAndStatus2) {
  // Parsing stops at the first error. A cluster is read letter by letter: in "-vxf" the v is
  // accepted, then x is unknown, and the message shows the rest as "-xf". In "-vf" nothing is left
  // to be the value of f. Long names must be complete, so "--fil" does not stand for "--file".
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  } cases[] = {
      {{"--nope"}, "unknown flag: --nope"},
      {{"--fil=a.html", "-t", "T"}, "unknown flag: --fil"},
      {{"-v", "--version", "--nope"}, "unknown flag: --nope"},
      {{"-vxf", "a.html"}, "unknown shorthand flag: 'x' in -xf"},
      {{"--file"}, "flag needs an argument: --file"},
      {{"-t", "T", "-vf"}, "flag needs an argument: 'f' in -f"},
      {{"---file=a.html"}, "bad flag syntax: ---file=a.html"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"--version=yes"},
       R"(invalid argument "yes" for "-v, --version" flag: parseBool: parsing "yes": invalid syntax)"},
      {{"--markdown=yes"},
       R"(invalid argument "yes" for "-m, --markdown" flag: parseBool: parsing "yes": invalid syntax)"},
      {{"-f", "a.html", "-v=\"1\""},
       R"(invalid argument "\"1\"" for "-v, --version" flag: parseBool: parsing "\"1\"": invalid syntax)"},
  };
  ToolPlace place;
  for (const auto& c : cases) {
    auto run = place.run(c.arguments);
    EXPECT_EQ(run.status, 2) << c.error;
    // The error stream carries the message and the usage, the output stream the message alone.
    EXPECT_EQ(run.err, c.error + "\n" + Usage);
    EXPECT_EQ(run.out, c.error + "\n");
  }
}

TEST(InkdropCommand, HelpWritesTheUsageAndEndsWithStatus2) {
  ToolPlace place;
  // Help ends the parsing as soon as it is met: in "-vh" it wins over the version, and in the last
  // case the unknown option behind it is never reported.
  for (std::vector<std::string> arguments :
       {std::vector<std::string>{"--help"}, {"-vh"}, {"-f", "a.html", "-h", "--nope"}}) {
    auto run = place.run(arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, Usage);
    EXPECT_EQ(run.out, "flag: help requested\n");
  }
}

TEST(InkdropCommand, VersionAloneIsPrintedWithoutAnyConfiguration) {
  ToolPlace place;
  // The missing file and the bad date go unnoticed, as the version is printed before either is
  // looked at. Of repeated options the last one counts, and "T" is read as true. In "-tv" the v is
  // the value of -t, so the version is requested by the separate -v.
  for (std::vector<std::string> arguments : {std::vector<std::string>{"--version"},
                                             {"-f", "missing.html", "--title", "T", "-v", "--created", "bad"},
                                             {"-v=false", "--version=T"},
                                             {"-tv", "-v"}}) {
    auto run = place.run(arguments, {{"QUILLNEST_HOME", ""}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "inkdrop v3.0.6\n");
    EXPECT_EQ(run.err, "");
  }
}

TEST(InkdropCommand, ConfigurationIsLoadedBeforeTheOptionsAreTested) {
  ToolPlace place;
  // No option is given either, yet the complaint is about the configuration, which shows that it
  // is loaded first.
  auto missing = place.run({});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(FatalMessage(missing.err).starts_with("Config File \"quillnest.toml\" Not Found in ")) << missing.err;

  // The file can be read but the value does not fit its key. The message must name the key, so
  // that the user can find the line.
  place.configure("ExitWait = \"soon\"\n");
  std::string post = place.file("post.html", "<p>hi</p>");
  auto undecodable = place.run({"--file", post, "--title", "T"});
  EXPECT_EQ(undecodable.status, 1);
  EXPECT_NE(FatalMessage(undecodable.err).find("ExitWait"), std::string::npos) << undecodable.err;
  EXPECT_EQ(undecodable.out, "");
}

// Every case fails before the database, which the configuration points at a closed loopback port.
TEST(InkdropCommand, ChecksRequiredOptionsDateAndFileInOrder) {
  ToolPlace place;
  place.configure("DBConnect = \"host=127.0.0.1 port=1 dbname=none user=none sslmode=disable\"\n");
  std::string post = place.file("post.html", "<p>hi</p>");
  // A directory can be named like a file and opened; the last two cases below expect the error
  // from reading it.
  place.file("folder/inner.html", "");
  const std::string noFile = "inkdrop: required input omitted: --file";
  const std::string noTitle = "inkdrop: required input omitted: --title";
  // Where a case has several faults, the message shows which check comes first: a missing file
  // beats a bad date, and a bad date beats a file that does not exist. A loose "post.html" is not
  // taken as the file. "--file -t T" makes "-t" the file name and leaves the title missing, and
  // "-file" is -f with the value "ile". In "2024-01-01T10:00" the part after the second dash is
  // parsed as the day, so the message quotes "01T10:00".
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{}, noFile},
      {{"post.html", "--title", "T"}, noFile},
      {{"--title", "T", "--file="}, noFile},
      {{"--version=false", "-t", "T", "--created", "2024-13-01"}, noFile},
      {{"--file", "-t", "T"}, noTitle},
      {{"-f", post}, noTitle},
      {{"-f", post, "--title=", "--created", "nonsense"}, noTitle},
      {{"-f", post, "-t", "T", "--created", "2024-13-01"},
       "inkdrop: provided creation time malformed: \nparseTime: given month does not exist"},
      {{"-f", "missing.html", "-t", "T", "-c", "2024-01-01T10:00"},
       "inkdrop: provided creation time malformed: \nparseInt: parsing \"01T10:00\": invalid syntax"},
      {{"-c2024/01/01", "-f", post, "-t", "T"},
       "inkdrop: provided creation time malformed: \nparseTime: was time string given in YYYY-MM-DD format?"},
      {{"-f", "missing.html", "-t", "T"}, "open missing.html: No such file or directory"},
      {{"-file", "x.html", "-t", "T"}, "open ile: No such file or directory"},
      {{"--file", "./folder", "--title", "T", "--created", "2024-01-01"}, "read ./folder: Is a directory"},
      {{"--file", place.workDir() + "/folder/", "--title", "T"},
       "read " + place.workDir() + "/folder/: Is a directory"},
  };
  for (const auto& c : cases) {
    auto run = place.run(c.arguments);
    EXPECT_EQ(run.status, 1) << testing::PrintToString(c.arguments);
    EXPECT_EQ(FatalMessage(run.err), c.message) << testing::PrintToString(c.arguments);
    EXPECT_EQ(run.out, "");
  }
}

TEST(InkdropCommand, ReportsAFailedConnectionWithTheClientsText) {
  ToolPlace place;
  place.configure("DBConnect = \"host=127.0.0.1 port=1 dbname=none user=none sslmode=disable\"\n");
  std::string post = place.file("post.html", "<p>hi</p>");
  // An empty creation time passes as if none were given, so this run gets past all the option
  // checks and as far as the database.
  auto run = place.run({"-f", post, "-t", "T", "--created="});
  EXPECT_EQ(run.status, 1);
  // The wording comes from the database client, so just the part that names the cause is looked
  // for.
  EXPECT_NE(FatalMessage(run.err).find("Connection refused"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
}

}  // namespace
