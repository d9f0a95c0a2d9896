// The Debian package: built from this build tree with CPack, unpacked into a scratch root, its units
// checked by systemd-analyze, and its installed programs run against the test database.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

#include "tests/support/http_client.hpp"
#include "tests/support/process.hpp"
#include "tests/support/test_database.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::Completed;
using testing_support::RunToEnd;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Builds the package into dir and returns its path, or nothing with the failure recorded.
std::optional<std::filesystem::path> BuildPackage(const std::string& dir) {
  testing_support::ChildProcess cpack({
      .program = "/usr/bin/cpack",
      .arguments = {"-G", "DEB", "--config", testing_support::BinaryDir() + "/CPackConfig.cmake", "-B", dir},
  });
  auto status = cpack.wait(300s);
  if (status != 0) {
    ADD_FAILURE() << "cpack: " << cpack.standardOutput() << cpack.standardError();
    return std::nullopt;
  }
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".deb") return entry.path();
  }
  ADD_FAILURE() << "cpack made no .deb: " << cpack.standardOutput();
  return std::nullopt;
}

class Package : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    work = std::make_unique<testing_support::TempDir>();
    deb = BuildPackage(work->path());
    if (!deb) return;
    root = work->path() + "/root";
    unpacked = RunToEnd({.program = "/usr/bin/dpkg-deb", .arguments = {"-R", deb->string(), root}}).status == 0;
  }
  static void TearDownTestSuite() { work.reset(); }

  void SetUp() override { ASSERT_TRUE(deb && unpacked) << "the package could not be built or unpacked"; }

  // A unit of the package as systemd-analyze can check it on this machine: ExecStart points into the
  // scratch root, everything else as installed.
  std::string unitOnThisMachine(const std::string& unit, const std::string& as) const {
    std::string text = ReadFile(root + "/usr/lib/systemd/system/" + unit);
    text = std::regex_replace(text, std::regex("ExecStart=/usr/bin/"), "ExecStart=" + root + "/usr/bin/");
    return work->write("units/" + as, text);
  }

  static std::unique_ptr<testing_support::TempDir> work;
  static std::optional<std::filesystem::path> deb;
  static std::string root;
  static bool unpacked;
};

std::unique_ptr<testing_support::TempDir> Package::work;
std::optional<std::filesystem::path> Package::deb;
std::string Package::root;
bool Package::unpacked = false;

TEST_F(Package, HoldsTheProgramsTheConffileTheUnitsAndTheDocuments) {
  for (const char* file :
       {"usr/bin/quillnest", "usr/bin/inkdrop", "etc/quillnest.toml", "usr/lib/systemd/system/quillnest.service",
        "usr/lib/systemd/system/quillnest@.service", "usr/share/quillnest/posts.sql",
        "usr/share/doc/quillnest/README.md", "usr/share/doc/quillnest/examples/quillnest.toml",
        "usr/share/doc/quillnest/examples/nginx/quillnest.conf", "DEBIAN/postinst", "DEBIAN/prerm", "DEBIAN/postrm"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(root + "/" + file)) << file;
  }
  EXPECT_EQ(ReadFile(root + "/DEBIAN/conffiles"), "/etc/quillnest.toml\n");
  const std::string control = ReadFile(root + "/DEBIAN/control");
  EXPECT_NE(control.find("Package: quillnest\n"), std::string::npos) << control;
  EXPECT_NE(control.find("Version: 3.0.6\n"), std::string::npos) << control;
  EXPECT_TRUE(std::regex_search(control, std::regex("\nDepends: .*libpq5"))) << control;
  EXPECT_TRUE(std::regex_search(control, std::regex("\nDepends: .*libcmark-gfm0"))) << control;
  EXPECT_TRUE(std::regex_search(control, std::regex("\nDepends: .*libcmark-gfm-extensions0"))) << control;

  const std::string unit = ReadFile(root + "/usr/lib/systemd/system/quillnest.service");
  for (const char* line : {"\nExecStart=/usr/bin/quillnest\n", "\nEnvironment=QUILLNEST_HOME=/\n",
                           "\nKillSignal=SIGINT\n", "\nRestart=on-failure\n", "\nDynamicUser=yes\n"}) {
    EXPECT_NE(unit.find(line), std::string::npos) << line;
  }
  EXPECT_TRUE(std::regex_search(unit, std::regex("\nAfter=.*postgresql\\.service"))) << unit;
  // The stop waits longer than the shutdown that the configuration allows.
  std::smatch stopSec, exitWait;
  ASSERT_TRUE(std::regex_search(unit, stopSec, std::regex("\nTimeoutStopSec=(\\d+)\n")));
  const std::string config = ReadFile(root + "/etc/quillnest.toml");
  ASSERT_TRUE(std::regex_search(config, exitWait, std::regex("\nExitWait = (\\d+)\n")));
  EXPECT_GT(std::stoi(stopSec[1]), std::stoi(exitWait[1]));
}

TEST_F(Package, UnitsPassSystemdAnalyze) {
  for (const auto& [unit, as] :
       {std::pair{"quillnest.service", "quillnest.service"}, std::pair{"quillnest@.service", "quillnest@2.service"}}) {
    const std::string path = unitOnThisMachine(unit, as);
    auto verify = RunToEnd({.program = "/usr/bin/systemd-analyze", .arguments = {"verify", "--man=no", path}});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    EXPECT_EQ(verify.out + verify.err, "") << as;

    // Exit status 1 above the threshold, an exposure of 2.0.
    auto security = RunToEnd({.program = "/usr/bin/systemd-analyze",
                              .arguments = {"security", "--offline=yes", "--threshold=20", "--no-pager", path}});
    std::smatch exposure;
    ASSERT_TRUE(std::regex_search(security.out, exposure, std::regex("Overall exposure level for [^:]+: ([0-9.]+)")))
        << security.out << security.err;
    EXPECT_EQ(security.status, 0) << "exposure " << exposure[1] << "\n" << security.out;
    std::cout << as << ": exposure " << exposure[1] << "\n";
  }
}

TEST_F(Package, TheInstalledProgramsServeAndAddPosts) {
  testing_support::TestDatabase database;
  const int port = testing_support::FreePort();
  // The packaged configuration with the test's address and database in place of the examples.
  std::string config = ReadFile(root + "/etc/quillnest.toml");
  config = std::regex_replace(config, std::regex("\nListenAddr = [^\n]*"),
                              "\nListenAddr = \"127.0.0.1:" + std::to_string(port) + "\"");
  config = std::regex_replace(config, std::regex("\nDBConnect = [^\n]*"), "\nDBConnect = \"" + database.dsn() + "\"");
  ASSERT_NE(config.find(database.dsn()), std::string::npos) << config;
  ASSERT_NE(config.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << config;
  std::ofstream(root + "/etc/quillnest.toml") << config;
  const std::map<std::string, std::string> environment = {{"QUILLNEST_HOME", root}, {"TZ", "UTC"}};

  const std::string post = work->write("post.html", "<p>Installed and serving.</p>");
  auto added = RunToEnd({.program = root + "/usr/bin/inkdrop",
                         .arguments = {"--file", post, "--title", "From the package"},
                         .environment = environment,
                         .workingDirectory = root});
  ASSERT_EQ(added.status, 0) << added.err;

  testing_support::ChildProcess server(
      {.program = root + "/usr/bin/quillnest", .environment = environment, .workingDirectory = root});
  ASSERT_TRUE(testing_support::WaitForPort(port, 20s)) << server.standardError();
  auto page = testing_support::Request(port, "GET", "/page?id=1");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find(">From the package</a>"), std::string::npos) << page->body;
  auto css = testing_support::Request(port, "GET", "/assets/css/pico.min.css");
  ASSERT_TRUE(css);
  EXPECT_EQ(css->status, 200);
  server.signal(SIGINT);
  EXPECT_EQ(server.wait(20s), 0);
  EXPECT_EQ(server.standardError(), "");
}

}  // namespace
