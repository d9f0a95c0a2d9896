/*
 * Runs the configuration search against real temporary directory trees to pin down which
 * directories are searched, which file wins and what the errors say. The working directory and the
 * environment belong to the whole process, so the fixture saves them and puts them back, and these
 * tests must not run side by side in threads. Expected paths are written with "@" for the tree's
 * root and expanded by At, because the root is known only at run time.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "config/config.hpp"
#include "config/config_search.hpp"
#include "platform/text/quote.hpp"
#include "tests/support/process.hpp"

namespace {

namespace fs = std::filesystem;

// Replaces every "@" in text by the root of the test's directory tree.
std::string At(const std::string& root, std::string text) {
  // The search resumes behind the inserted root, so an "@" in the root's own path is not replaced
  // again and the loop ends.
  for (auto pos = text.find('@'); pos != std::string::npos; pos = text.find('@', pos + root.size())) {
    text.replace(pos, 1, root);
  }
  return text;
}

// An absent value removes the variable, which is not the same as setting it to "": the table below
// expects an empty QUILLNEST_HOME to fail and an unset one to be accepted.
void SetEnv(const char* name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

std::optional<std::string> GetEnv(const char* name) {
  const char* value = std::getenv(name);
  // The text is copied at once, because a later setenv may invalidate the pointer that getenv
  // returned.
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

// Each test gets a directory tree of its own, works in "@/work" and restores the environment after.
class ConfigSearch : public ::testing::Test {
 protected:
  // The old values are taken in the initializer list, before the body changes the working
  // directory.
  ConfigSearch() : savedCwd_(fs::current_path()), savedHome_(GetEnv("HOME")), savedQnHome_(GetEnv("QUILLNEST_HOME")) {
    fs::create_directories(root() + "/work");
    fs::current_path(root() + "/work");
  }
  ~ConfigSearch() override {
    // Members are destroyed after this body, so the process has left the tree by the time dir_
    // goes.
    fs::current_path(savedCwd_);
    SetEnv("HOME", savedHome_);
    SetEnv("QUILLNEST_HOME", savedQnHome_);
  }

  const std::string& root() const { return dir_.path(); }
  void write(const std::string& relative, const std::string& content) const { dir_.write(relative, content); }

  testing_support::TempDir dir_;
  fs::path savedCwd_;
  std::optional<std::string> savedHome_;
  std::optional<std::string> savedQnHome_;
};

// The cases show that the directory counts before the file name: a plain quillnest.toml in home's
// etc beats quillnest.toml.json in the working directory. Within one directory the .json name
// beats the plain one, and .yaml beats .yml, .ini and the plain name.
TEST_F(ConfigSearch, WhereTheFileIsLookedForAndWhichOneIsRead) {
  struct Case {
    std::string name;
    std::optional<std::string> home;  // QUILLNEST_HOME, "@" is the tree's root
    std::vector<std::string> files;   // each file's ListenAddr is its own relative path
    std::vector<std::string> dirs;    // directories to create
    // One column serves both outcomes, and which of them occurred is decided by what NewConfig
    // returns.
    std::string readOrError;          // the ListenAddr read, or the error text
    std::string cwd = "work";
  } cases[] = {
      {"unset home reads the working directory", std::nullopt, {"work/quillnest.toml"}, {}, "work/quillnest.toml"},
      {"home's etc comes before the working directory",
       "@/home",
       {"home/etc/quillnest.toml", "work/quillnest.toml"},
       {},
       "home/etc/quillnest.toml"},
      {"home without etc goes on to the working directory",
       "@/home",
       {"work/quillnest.toml"},
       {"home"},
       "work/quillnest.toml"},
      {"home itself is not searched",
       "@/home",
       {"home/quillnest.toml"},
       {},
       "Config File \"quillnest.toml\" Not Found in \"[@/home/etc @/work]\""},
      {"home with a trailing slash is cleaned",
       "@/home/",
       {},
       {"home"},
       "Config File \"quillnest.toml\" Not Found in \"[@/home/etc @/work]\""},
      {"relative home is taken from the working directory",
       "../home",
       {"home/etc/quillnest.toml"},
       {},
       "home/etc/quillnest.toml"},
      {"empty home is a file-system error", "", {"work/quillnest.toml"}, {}, "stat : No such file or directory"},
      {"missing home is a file-system error",
       "@/nowhere",
       {"work/quillnest.toml"},
       {},
       "stat @/nowhere: No such file or directory"},
      {"home naming a file",
       "@/work/quillnest.toml",
       {"work/quillnest.toml"},
       {},
       "quillnest/data: $QUILLNEST_HOME is not set"},
      {"working directory equal to home's etc is searched once",
       "@/h",
       {},
       {"h/etc"},
       "Config File \"quillnest.toml\" Not Found in \"[@/h/etc]\"",
       "h/etc"},
      {"the json name beside the plain one wins",
       std::nullopt,
       {"work/quillnest.toml", "work/quillnest.toml.json"},
       {},
       "work/quillnest.toml.json"},
      {"extensions in their fixed order",
       std::nullopt,
       {"work/quillnest.toml", "work/quillnest.toml.ini", "work/quillnest.toml.yml", "work/quillnest.toml.yaml"},
       {},
       "work/quillnest.toml.yaml"},
      {"a later directory's earlier name loses",
       "@/home",
       {"home/etc/quillnest.toml", "work/quillnest.toml.json"},
       {},
       "home/etc/quillnest.toml"},
      {"a directory with the file's name is passed over",
       std::nullopt,
       {"work/quillnest.toml"},
       {"work/quillnest.toml.json"},
       "work/quillnest.toml"},
      {"only a directory with the name",
       "@/home",
       {},
       {"home/etc/quillnest.toml"},
       "Config File \"quillnest.toml\" Not Found in \"[@/home/etc @/work]\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a tree of its own, so files left by one case cannot be found by the next.
    testing_support::TempDir tree;
    // Each file holds its own relative path, so the ListenAddr that comes back tells which file
    // was read.
    for (const auto& file : c.files) tree.write(file, "ListenAddr = \"" + file + "\"\n");
    for (const auto& dir : c.dirs) fs::create_directories(tree.path() + "/" + dir);
    fs::create_directories(tree.path() + "/" + c.cwd);
    // Relative homes start from here: with the default "work", "../home" leads to the tree's home
    // directory.
    fs::current_path(tree.path() + "/" + c.cwd);
    SetEnv("QUILLNEST_HOME", c.home ? std::optional(At(tree.path(), *c.home)) : std::nullopt);

    auto config = config::NewConfig();
    // A case that ends the wrong way fails as well, since a ListenAddr never equals the expected
    // error text, nor the reverse.
    if (config)
      EXPECT_EQ(config->ListenAddr, At(tree.path(), c.readOrError));
    else
      EXPECT_EQ(config.error().message(), At(tree.path(), c.readOrError));
    // Leaves the case's tree before the end of the iteration destroys it.
    fs::current_path(root());
  }
}

TEST_F(ConfigSearch, UnsetHomeSearchesUsrLocalEtcFirst) {
  // This directory lies outside the temporary tree, so the test cannot empty it and steps aside
  // when a file is there.
  if (fs::exists("/usr/local/etc/quillnest.toml")) GTEST_SKIP() << "a configuration is installed on this machine";
  SetEnv("QUILLNEST_HOME", std::nullopt);
  auto config = config::NewConfig();
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message(),
            At(root(), "Config File \"quillnest.toml\" Not Found in \"[/usr/local/etc @/work]\""));
  // locateConfig gives the directory even though no configuration file was found in it.
  EXPECT_EQ(config::locateConfig(), std::string("/usr/local/etc"));
}

// The variable names something that exists but is a regular file. Both functions must return an
// error equal to ErrBadHomeDir(), so a caller can compare the error itself instead of its text.
TEST_F(ConfigSearch, BadHomeIsTheOneFixedError) {
  write("file", "");
  SetEnv("QUILLNEST_HOME", root() + "/file");
  auto home = config::locateConfig();
  ASSERT_FALSE(home);
  EXPECT_EQ(home.error(), config::ErrBadHomeDir());
  auto loaded = config::NewConfig();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), config::ErrBadHomeDir());
}

TEST_F(ConfigSearch, FileThatCannotBeOpenedGivesTheFileSystemError) {
  // A socket exists and is no directory, but cannot be opened as a file.
  std::string path = root() + "/work/quillnest.toml";
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path is a short fixed array. The strict comparison leaves room for a closing zero, which
  // copy does not write but the zeroed structure already holds.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  path.copy(address.sun_path, path.size());
  // Binding creates the socket's file at the path, under the very name the search looks for.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  SetEnv("QUILLNEST_HOME", std::nullopt);

  // Opening a socket's file as a regular file fails with ENXIO, whose text is the "No such device
  // or address" expected below.
  auto config = config::NewConfig();
  ::close(fd);
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message(), "open " + path + ": No such device or address");
}

TEST_F(ConfigSearch, SymbolicLinksAreFollowed) {
  write("real.toml", "Files = \"linked\"");
  fs::create_symlink(root() + "/real.toml", root() + "/work/quillnest.toml");
  // The .json name would win over the plain one if its target existed, so reading "linked" also
  // shows that a dangling link is passed over.
  fs::create_symlink(root() + "/missing", root() + "/work/quillnest.toml.json");  // dangling: absent
  SetEnv("QUILLNEST_HOME", std::nullopt);
  auto config = config::NewConfig();
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->Files, "linked");
}

// Variables are expanded first and the path is cleaned afterwards: with the variable unset,
// "/x/$QN_TEST_UNSET/y" becomes "/x//y" and then "/x/y". A "$" with no name after it and an
// unclosed "${" stay as they are, and ".." at the root goes no higher.
TEST_F(ConfigSearch, SearchDirectoriesAreNormalised) {
  // The fixture puts HOME back, but it does not know QN_TEST_A, which the test therefore removes
  // itself.
  SetEnv("HOME", "/home/writer");
  ::setenv("QN_TEST_A", "alpha", 1);
  ::unsetenv("QN_TEST_UNSET");
  // Relative and empty directories are resolved against the working directory, which the fixture
  // has set to this path.
  const std::string cwd = root() + "/work";
  struct Case {
    std::string dir, expected;
  } cases[] = {
      {"$HOME", "/home/writer"},
      {"$HOME/etc", "/home/writer/etc"},
      {"/x/$QN_TEST_A/${QN_TEST_A}y", "/x/alpha/alphay"},
      {"/x/$QN_TEST_UNSET/y", "/x/y"},
      {"/x/${QN_TEST_UNSET}", "/x"},
      {"rel/./a/../b", cwd + "/rel/b"},
      {".", cwd},
      {"", cwd},
      {"//a//b/", "/a/b"},
      {"/../a/..", "/"},
      {"/a/$/b$", "/a/$/b$"},
      {"/a/${open", "/a/${open"},
  };
  for (const auto& c : cases) EXPECT_EQ(config::NormalizeSearchDir(c.dir), c.expected) << c.dir;
  ::unsetenv("QN_TEST_A");
}

TEST(ConfigQuote, EscapesQuotesBackslashesAndControlCharacters) {
  // Newline and tab get their short escapes, other control characters two hex digits, and the é
  // passes through unchanged. In the input, the space after \x7f also ends that escape, as a hex
  // digit there would be read as part of it.
  EXPECT_EQ(platform::text::QuoteText("a \"b\" \\c\n\t\x01\x7f é"), "\"a \\\"b\\\" \\\\c\\n\\t\\x01\\x7f é\"");
}

}  // namespace
