// The Debian packages: built from this build tree with CPack and checked the way Debian checks a
// package (lintian, the manual pages through man); the units checked by systemd-analyze; the
// packages installed with dpkg into throwaway roots, upgraded, removed and purged there; and the
// installed programs run against the test database, with and without their debug symbols.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "tests/support/process.hpp"
#include "tests/support/server_process.hpp"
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

struct Packages {
  std::filesystem::path deb;   // quillnest
  std::filesystem::path ddeb;  // quillnest-dbgsym
};

// Builds the packages into dir, or returns nothing with the failure recorded.
std::optional<Packages> BuildPackages(const std::string& dir) {
  testing_support::ChildProcess cpack({
      .program = "/usr/bin/cpack",
      .arguments = {"-G", "DEB", "--config", testing_support::BinaryDir() + "/CPackConfig.cmake", "-B", dir},
  });
  auto status = cpack.wait(300s);
  if (status != 0) {
    ADD_FAILURE() << "cpack: " << cpack.standardOutput() << cpack.standardError();
    return std::nullopt;
  }
  Packages packages;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".deb") packages.deb = entry.path();
    if (entry.path().extension() == ".ddeb") packages.ddeb = entry.path();
  }
  if (packages.deb.empty() || packages.ddeb.empty()) {
    ADD_FAILURE() << "cpack made no .deb and .ddeb: " << cpack.standardOutput();
    return std::nullopt;
  }
  return packages;
}

// The GNU build id of an ELF file, in hexadecimal.
std::string BuildId(const std::string& file) {
  auto notes = RunToEnd({.program = "/usr/bin/readelf", .arguments = {"--notes", file}});
  std::smatch id;
  return std::regex_search(notes.out, id, std::regex("Build ID: ([0-9a-f]+)")) ? id[1].str() : "";
}

// A directory that dpkg treats as the root of a system with nothing installed. dpkg runs the
// maintainer scripts on this machine, not chrooted (there is no shell in the root), with DPKG_ROOT
// set to the root, under which they then act alone, as debhelper's snippets and deb-systemd-helper
// do; its log goes into the root too. The packages' dependencies are not installed there, and the
// machine's dpkg configuration may leave out documents and manual pages: both are overridden.
class ThrowawayRoot {
 public:
  ThrowawayRoot() {
    std::filesystem::create_directories(path() + "/var/lib/dpkg/info");
    std::filesystem::create_directories(path() + "/var/lib/dpkg/updates");
    std::ofstream(path() + "/var/lib/dpkg/status");
  }

  const std::string& path() const { return dir_.path(); }

  Completed dpkg(std::vector<std::string> arguments) const {
    std::vector<std::string> all = {"--root=" + path(), "--log=" + path() + "/dpkg.log", "--force-script-chrootless",
                                    "--force-depends", "--path-include=*"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return RunToEnd({.program = "/usr/bin/dpkg", .arguments = all});
  }

  // "version status" of a package, as dpkg's database in the root has it.
  std::string state(const std::string& package) const {
    return RunToEnd({.program = "/usr/bin/dpkg-query",
                     .arguments = {"--admindir=" + path() + "/var/lib/dpkg", "-W", "-f=${Version} ${Status}", package}})
        .out;
  }

  // Every path in the root, relative to it, but dpkg's database and log.
  std::set<std::string> entries() const {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path())) {
      const std::string relative = std::filesystem::relative(entry.path(), path()).string();
      if (!relative.starts_with("var/lib/dpkg") && relative != "dpkg.log") found.insert(relative);
    }
    return found;
  }

 private:
  testing_support::TempDir dir_;
};

class Package : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    work = std::make_unique<testing_support::TempDir>();
    packages = BuildPackages(work->path() + "/packages");
    if (!packages) return;
    root = work->path() + "/root";
    unpacked =
        RunToEnd({.program = "/usr/bin/dpkg-deb", .arguments = {"-R", packages->deb.string(), root}}).status == 0;
  }
  static void TearDownTestSuite() { work.reset(); }

  void SetUp() override { ASSERT_TRUE(packages && unpacked) << "the packages could not be built or unpacked"; }

  // A unit of the package as systemd-analyze can check it on this machine: ExecStart points into the
  // scratch root, everything else as installed.
  std::string unitOnThisMachine(const std::string& unit, const std::string& as) const {
    std::string text = ReadFile(root + "/usr/lib/systemd/system/" + unit);
    text = std::regex_replace(text, std::regex("ExecStart=/usr/bin/"), "ExecStart=" + root + "/usr/bin/");
    return work->write("units/" + as, text);
  }

  // The packaged configuration with the test's address and database in place of the examples.
  static std::string PackagedConfiguration(int port, const std::string& dsn) {
    std::string config = ReadFile(root + "/etc/quillnest.toml");
    config = std::regex_replace(config, std::regex("\nListenAddr = [^\n]*"),
                                "\nListenAddr = \"127.0.0.1:" + std::to_string(port) + "\"");
    config = std::regex_replace(config, std::regex("\nDBConnect = [^\n]*"), "\nDBConnect = \"" + dsn + "\"");
    EXPECT_NE(config.find(dsn), std::string::npos) << config;
    EXPECT_NE(config.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << config;
    return config;
  }

  static std::unique_ptr<testing_support::TempDir> work;
  static std::optional<Packages> packages;
  static std::string root;
  static bool unpacked;
};

std::unique_ptr<testing_support::TempDir> Package::work;
std::optional<Packages> Package::packages;
std::string Package::root;
bool Package::unpacked = false;

TEST_F(Package, HoldsTheProgramsTheConffileTheUnitsAndTheDocuments) {
  for (const char* file :
       {"usr/bin/quillnest", "usr/bin/inkdrop", "etc/quillnest.toml", "usr/lib/systemd/system/quillnest.service",
        "usr/lib/systemd/system/quillnest@.service", "usr/share/quillnest/posts.sql",
        "usr/share/doc/quillnest/README.md", "usr/share/doc/quillnest/copyright",
        "usr/share/doc/quillnest/changelog.gz", "usr/share/man/man8/quillnest.8.gz", "usr/share/man/man1/inkdrop.1.gz",
        "usr/share/doc/quillnest/examples/quillnest.toml", "usr/share/doc/quillnest/examples/nginx/quillnest.conf",
        "DEBIAN/postinst", "DEBIAN/prerm", "DEBIAN/postrm"}) {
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

// The programs are stripped; quillnest-dbgsym holds the debug file of each under its build id.
TEST_F(Package, TheDebugSymbolsPackageHoldsEachProgramsDebugFileByItsBuildId) {
  const std::string symbols = work->path() + "/symbols";
  ASSERT_EQ(RunToEnd({.program = "/usr/bin/dpkg-deb", .arguments = {"-x", packages->ddeb.string(), symbols}}).status,
            0);
  for (const char* program : {"usr/bin/quillnest", "usr/bin/inkdrop"}) {
    auto type = RunToEnd({.program = "/usr/bin/file", .arguments = {"--brief", root + "/" + program}});
    EXPECT_TRUE(type.out.ends_with(", stripped\n")) << program << ": " << type.out;
    const std::string id = BuildId(root + "/" + program);
    ASSERT_GT(id.size(), 2u) << program;
    const std::string debugFile =
        symbols + "/usr/lib/debug/.build-id/" + id.substr(0, 2) + "/" + id.substr(2) + ".debug";
    EXPECT_TRUE(std::filesystem::is_regular_file(debugFile)) << program << ": no " << debugFile;
  }
}

TEST_F(Package, LintianFindsNoErrorAndNoWarning) {
  for (const auto& package : {packages->deb, packages->ddeb}) {
    auto lintian = RunToEnd({.program = "/usr/bin/lintian", .arguments = {package.string()}});
    std::string tags;
    std::istringstream lines(lintian.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("E: ") || line.starts_with("W: ")) tags += line + "\n";
    }
    EXPECT_EQ(tags, "") << package.filename();
    EXPECT_EQ(lintian.status, 0) << lintian.out << lintian.err;
  }
}

// As lintian runs man on them, with warnings on.
TEST_F(Package, ManualPagesRenderWithoutWarnings) {
  for (const char* page : {"usr/share/man/man8/quillnest.8.gz", "usr/share/man/man1/inkdrop.1.gz"}) {
    auto man = RunToEnd({.program = "/usr/bin/man",
                         .arguments = {"--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", root + "/" + page},
                         .environment = {{"LC_ALL", "C.UTF-8"}, {"MANROFFSEQ", ""}, {"MANWIDTH", "80"}}});
    EXPECT_EQ(man.status, 0) << page;
    EXPECT_EQ(man.err, "") << page;
    EXPECT_NE(man.out.find("NAME"), std::string::npos) << page;
  }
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

// An operator's change to the configuration survives an upgrade that changes it too; removing the
// package keeps the configuration, purging it leaves nothing of the package.
TEST_F(Package, InstallsUpgradesRemovesAndPurgesWithDpkg) {
  const ThrowawayRoot system;
  auto installed = system.dpkg({"--install", packages->deb.string()});
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  EXPECT_EQ(system.state("quillnest"), "3.0.6 install ok installed");
  EXPECT_TRUE(std::filesystem::is_regular_file(system.path() + "/usr/bin/quillnest"));
  // The postinst ran deb-systemd-helper, which keeps its state of the unit under DPKG_ROOT.
  EXPECT_TRUE(std::filesystem::exists(system.path() +
                                      "/var/lib/systemd/deb-systemd-helper-enabled/quillnest.service.dsh-also"));

  const std::string config = system.path() + "/etc/quillnest.toml";
  const std::string operatorsConfig = ReadFile(config) + "LogLevel = \"debug\"\n";
  std::ofstream(config) << operatorsConfig;

  // The next version, whose packaged configuration differs.
  const std::string next = work->path() + "/next";
  ASSERT_EQ(RunToEnd({.program = "/usr/bin/dpkg-deb", .arguments = {"-R", packages->deb.string(), next}}).status, 0);
  const std::string packagedConfig = ReadFile(next + "/etc/quillnest.toml") + "# A new comment.\n";
  std::ofstream(next + "/etc/quillnest.toml") << packagedConfig;
  const std::string control = ReadFile(next + "/DEBIAN/control");
  std::ofstream(next + "/DEBIAN/control")
      << std::regex_replace(control, std::regex("\nVersion: [^\n]*"), "\nVersion: 3.0.7");
  const std::string nextDeb = work->path() + "/quillnest_3.0.7_amd64.deb";
  auto built = RunToEnd({.program = "/usr/bin/dpkg-deb", .arguments = {"--root-owner-group", "-b", next, nextDeb}});
  ASSERT_EQ(built.status, 0) << built.err;

  auto upgraded = system.dpkg({"--force-confdef", "--force-confold", "--install", nextDeb});
  ASSERT_EQ(upgraded.status, 0) << upgraded.out << upgraded.err;
  EXPECT_EQ(system.state("quillnest"), "3.0.7 install ok installed");
  EXPECT_EQ(ReadFile(config), operatorsConfig);
  EXPECT_EQ(ReadFile(config + ".dpkg-dist"), packagedConfig);

  auto removed = system.dpkg({"--remove", "quillnest"});
  ASSERT_EQ(removed.status, 0) << removed.out << removed.err;
  EXPECT_EQ(system.state("quillnest"), "3.0.7 deinstall ok config-files");
  EXPECT_FALSE(std::filesystem::exists(system.path() + "/usr/bin/quillnest"));
  EXPECT_FALSE(std::filesystem::exists(system.path() + "/usr/share/man/man8/quillnest.8.gz"));
  EXPECT_EQ(ReadFile(config), operatorsConfig);

  auto purged = system.dpkg({"--purge", "quillnest"});
  ASSERT_EQ(purged.status, 0) << purged.out << purged.err;
  // What is left is systemd's directory, in which deb-systemd-helper kept its state.
  EXPECT_EQ(system.entries(), (std::set<std::string>{"var", "var/lib", "var/lib/systemd"}));
}

TEST_F(Package, TheInstalledProgramsServeAndAddPosts) {
  testing_support::TestDatabase database;
  const int port = testing_support::FreePort();
  const std::string configuration = PackagedConfiguration(port, database.dsn());
  const testing_support::TempDir home;
  home.write("etc/quillnest.toml", configuration);

  const std::string post = work->write("post.html", "<p>Installed and serving.</p>");
  auto added = RunToEnd({.program = root + "/usr/bin/inkdrop",
                         .arguments = {"--file", post, "--title", "From the package"},
                         .environment = {{"QUILLNEST_HOME", home.path()}, {"TZ", "UTC"}},
                         .workingDirectory = home.path()});
  ASSERT_EQ(added.status, 0) << added.err;

  testing_support::ServerProcess server(
      {.program = root + "/usr/bin/quillnest", .configuration = configuration, .port = port});
  ASSERT_TRUE(server.ready()) << server.log();
  auto page = server.get("/page?id=1");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find(">From the package</a>"), std::string::npos) << page->body;
  auto css = server.get("/assets/css/pico.min.css");
  ASSERT_TRUE(css);
  EXPECT_EQ(css->status, 200);
  EXPECT_EQ(server.interrupt(), 0);
  EXPECT_EQ(server.log(), "");
}

// The first entry of the stack trace that the server installed in root logs for a listing request
// with a malformed page number: "function\n\tfile:line". With the root's debug symbols, the server
// runs in a mount namespace of its own where the root's /usr/lib lies over the machine's, so that it
// finds them under /usr/lib/debug/.build-id/, as it would once installed.
std::string FirstFrameOfAFailedListing(const std::string& root, const std::string& configuration, int port,
                                       bool withRootDebugSymbols) {
  testing_support::ServerProcess::Settings settings = {
      .program = root + "/usr/bin/quillnest", .configuration = configuration, .port = port};
  if (withRootDebugSymbols) {
    const std::string overlay = R"(mount -t overlay overlay -o "lowerdir=$1/usr/lib:/usr/lib" /usr/lib && exec "$2")";
    settings.runThrough = {"/usr/bin/unshare", "--mount", "/bin/sh", "-c", overlay, "sh", root};
  }
  testing_support::ServerProcess server(settings);
  if (!server.ready()) {
    ADD_FAILURE() << "the server did not start: " << server.log();
    return "";
  }
  auto page = server.get("/page?id=abc");
  EXPECT_TRUE(page && page->status == 404);
  EXPECT_EQ(server.interrupt(), 0);
  std::smatch trace;
  const std::string log = server.log();
  if (!std::regex_search(log, trace, std::regex(R"("stacktrace":"(.*?)\\n\\t(.*?)(\\n|"))"))) {
    ADD_FAILURE() << "no stack trace in " << log;
    return "";
  }
  return trace[1].str() + "\n\t" + trace[2].str();
}

TEST_F(Package, StackTracesNameFunctionsWithoutTheDebugSymbolsAndFilesAndLinesWithThem) {
  testing_support::TestDatabase database;
  const int port = testing_support::FreePort();
  const std::string configuration = PackagedConfiguration(port, database.dsn());
  const ThrowawayRoot system;
  auto installed = system.dpkg({"--install", packages->deb.string()});
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;

  const std::regex handler(R"(quillnest::QuillNest::PageByParmHandle\(.*\) \[clone \.actor\]\n\t)");
  const std::string stripped = FirstFrameOfAFailedListing(system.path(), configuration, port, false);
  EXPECT_TRUE(std::regex_search(stripped, handler)) << stripped;
  EXPECT_TRUE(stripped.ends_with("\n\t??:0")) << stripped;

  auto symbols = system.dpkg({"--install", packages->ddeb.string()});
  ASSERT_EQ(symbols.status, 0) << symbols.out << symbols.err;
  const std::string debuggable = FirstFrameOfAFailedListing(system.path(), configuration, port, true);
  EXPECT_TRUE(std::regex_search(debuggable, handler)) << debuggable;
  EXPECT_TRUE(std::regex_search(debuggable, std::regex(R"(\n\t/.*/quillnest/handlers\.cpp:[1-9][0-9]*$)")))
      << debuggable;
}

}  // namespace
