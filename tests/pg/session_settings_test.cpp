/*
 * Checks that sessions come out as UTF8, UTC and "ISO, YMD" even when the database's defaults, the
 * environment, a service file or the connection string ask for something else. Tests that need a
 * server create a database, spoil its defaults, change the environment and then connect, in that
 * order, because a session takes its defaults when it starts and libpq reads the environment while
 * connecting. The last two tests open no connection and look at what SessionSettings::For returns.
 * Environment variables belong to the whole process, so each change is tied to a scope that undoes
 * it.
 */
#include "platform/pg/session_settings.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include <boost/asio/io_context.hpp>

#include "platform/pg/async_connection.hpp"
#include "platform/pg/connection.hpp"
#include "platform/pg/unique_conn.hpp"
#include "tests/support/process.hpp"
#include "tests/support/run_coroutine.hpp"
#include "tests/support/test_database.hpp"

namespace {

using platform::pg::Connection;
using platform::pg::SessionSettings;
using testing_support::TestDatabase;

// Sets environment variables for the life of the object and restores the old values after.
class ScopedEnvironment {
 public:
  // Records each old value before overwriting it. Map keys are unique, so no name is saved a
  // second time with its new value.
  explicit ScopedEnvironment(const std::map<std::string, std::string>& variables) {
    for (const auto& [name, value] : variables) {
      const char* old = ::getenv(name.c_str());
      // getenv points into the environment itself, so the text is copied before setenv replaces
      // it.
      saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      // Set but empty and not set at all are different states: the first is put back as an empty
      // value, the second by removing the variable.
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  // A copy would restore the same variables a second time, perhaps over values set since.
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Everything that would change our sessions if it got through: server defaults, the PG* variables that
// libpq reads, and options of the caller's own that must survive.
const std::map<std::string, std::string> HostileEnvironment = {{"PGCLIENTENCODING", "LATIN1"},
                                                               {"PGTZ", "Europe/Paris"},
                                                               {"PGDATESTYLE", "SQL, DMY"},
                                                               {"PGOPTIONS", "-c search_path=from_environment"}};

// Database defaults reach sessions that start afterwards, so this has to run before the connection
// under test is opened.
void SpoilServerDefaults(const TestDatabase& database) {
  for (const char* setting : {"timezone = 'Asia/Kolkata'", "datestyle = 'German'", "client_encoding = 'LATIN1'"}) {
    database.exec("alter database " + database.name() + " set " + setting);
  }
}

// A failed query is recorded as a non-fatal failure and gives "", so the caller's comparison fails
// too instead of reading a missing result.
std::string Show(Connection& connection, const std::string& what) {
  auto result = connection.exec("select current_setting($1)", {what});
  EXPECT_TRUE(result) << result.error().message();
  return result ? std::string(result->value(0, 0)) : "";
}

// An ASSERT_ in here returns from this helper alone; the calling test carries on with its next
// step.
void ExpectOurSession(Connection& connection, const std::string& searchPath) {
  EXPECT_EQ(Show(connection, "client_encoding"), "UTF8");
  EXPECT_EQ(Show(connection, "TimeZone"), "UTC");
  EXPECT_EQ(Show(connection, "DateStyle"), "ISO, YMD");
  EXPECT_EQ(Show(connection, "search_path"), searchPath) << "the caller's own options";
  // Three characters, one of which Latin-1 lacks, come back as the same bytes.
  const std::string text = "\xc3\xa9 \xe2\x9c\x93";
  // The text is 2 + 1 + 3 = 6 bytes. A session in LATIN1 would echo the same bytes but count 6
  // characters, so the length is what exposes a wrong encoding. The time 03:04:05+01 is 02:04:05
  // in UTC, and its layout shows the date style.
  auto echoed = connection.exec("select $1::text, length($1::text), '2024-01-02 03:04:05+01'::timestamptz", {text});
  ASSERT_TRUE(echoed) << echoed.error().message();
  EXPECT_EQ(echoed->value(0, 0), text);
  EXPECT_EQ(echoed->value(0, 1), "3");
  EXPECT_EQ(echoed->value(0, 2), "2024-01-02 02:04:05+00");
}

// The connection string as the lines of a service file section.
std::string ServiceSection(const std::string& dsn, const std::string& extra) {
  // Splits at whitespace: "host=a port=5" becomes the lines "host=a" and "port=5" under [blog],
  // the name that "service=blog" looks up. A quoted value with a space in it would be torn in two,
  // so the DSN must have none.
  std::istringstream pairs(dsn);
  std::string section = "[blog]\n";
  for (std::string pair; pairs >> pair;) section += pair + "\n";
  return section + extra + "\n";
}

TEST(SessionSettings, EverySessionSpeaksUtf8AtUtcInIsoWhateverTheEnvironment) {
  TestDatabase database;
  SpoilServerDefaults(database);
  testing_support::TempDir services;
  const std::string serviceFile =
      services.write("services.conf", ServiceSection(database.dsn(), "options=-c search_path=from_service"));
  // Both guards last until the test ends, so reset() below runs in the same environment as the
  // first open. Being declared after the database, they are undone before it is destroyed.
  const ScopedEnvironment hostile(HostileEnvironment);
  const ScopedEnvironment serviceFileOnly({{"PGSERVICEFILE", serviceFile}});

  // The search path shows whose options won: the connection string and the service file each beat
  // PGOPTIONS. The second case also asks for LATIN1 itself and must still get UTF8.
  struct Case {
    std::string conninfo;
    std::string searchPath;
  } cases[] = {
      {database.dsn(), "from_environment"},
      {database.dsn() + " client_encoding=LATIN1 options='-c search_path=from_string'", "from_string"},
      {"service=blog", "from_service"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.conninfo);
    auto connection = Connection::Open(c.conninfo);
    ASSERT_TRUE(connection) << connection.error().message();
    ExpectOurSession(*connection, c.searchPath);
    // Whatever a statement set is lost with its server session, so the same checks are repeated
    // after the reset.
    ASSERT_TRUE(connection->reset());
    ExpectOurSession(*connection, c.searchPath);
  }
}

// The same settings, mended the same way, for the connections that the loops open without blocking.
TEST(SessionSettings, AsynchronousConnectionsAreSetUpAlike) {
  TestDatabase database;
  SpoilServerDefaults(database);
  testing_support::TempDir services;
  const std::string serviceFile =
      services.write("services.conf", ServiceSection(database.dsn(), "options=-c search_path=from_service"));
  const ScopedEnvironment hostile(HostileEnvironment);
  const ScopedEnvironment serviceFileOnly({{"PGSERVICEFILE", serviceFile}});
  // Joins the four settings into one value, so a single comparison covers them. Static storage
  // keeps the address that the query takes valid while the loop runs.
  static constexpr platform::pg::Statement Settings{
      "",
      "select concat_ws(' ', current_setting('client_encoding'), current_setting('TimeZone'), "
      "current_setting('DateStyle'), current_setting('search_path'))",
      0};

  const std::pair<std::string, std::string> cases[] = {
      {database.dsn(), "from_environment"},
      {"service=blog", "from_service"},
  };
  for (const auto& [conninfo, searchPath] : cases) {
    SCOPED_TRACE(conninfo);
    auto settings = SessionSettings::For(conninfo);
    ASSERT_TRUE(settings);
    // Declared before the connection, so the connection is destroyed while its loop still exists.
    boost::asio::io_context loop;
    auto connection = testing_support::RunCoroutine(loop, platform::pg::AsyncConnection::Connect(*settings));
    ASSERT_TRUE(connection) << connection.error().message();
    const platform::pg::Query query{&Settings, {}};
    auto results = testing_support::RunCoroutine(loop, (*connection)->run({&query, 1}));
    // The batch as a whole and the one result in it can each fail, so both are checked before the
    // value is read.
    ASSERT_TRUE(results && results->front());
    EXPECT_EQ(results->front()->value(0, 0), "UTF8 UTC ISO, YMD " + searchPath);
  }
}

// The startup packet settles everything, so a usual connection needs no statement before its first
// query; only the variables that libpq sends after the options need mending.
TEST(SessionSettings, StartupPacketLeavesNothingToMendUnlessPgtzOrPgdatestyleInterfere) {
  TestDatabase database;
  SpoilServerDefaults(database);
  // An empty list of corrections means that the session was already right after connecting. The
  // first case is such a one, although its variables name another encoding and another time zone.
  struct Case {
    std::map<std::string, std::string> environment;
    std::vector<std::string_view> corrections;
  } cases[] = {
      {{{"PGCLIENTENCODING", "LATIN1"}, {"PGOPTIONS", "-c TimeZone=Asia/Tokyo"}}, {}},
      {{{"PGTZ", "Europe/Paris"}}, {"set session TimeZone = 'UTC'"}},
      {{{"PGDATESTYLE", "SQL"}}, {"set session DateStyle = 'ISO, YMD'"}},
  };
  for (const auto& c : cases) {
    const ScopedEnvironment environment(c.environment);
    auto settings = SessionSettings::For(database.dsn());
    ASSERT_TRUE(settings) << settings.error().message();
    // Connects through libpq directly with the prepared parameters, so Corrections sees the
    // session as the startup left it, before anything has been mended.
    platform::pg::UniqueConn conn(PQconnectdbParams(settings->keywords(), settings->values(), 0));
    ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
    EXPECT_EQ(SessionSettings::Corrections(conn.get()), c.corrections) << testing::PrintToString(c.environment);
  }
}

// The keywords and values are parallel arrays that end at a null keyword, as PQconnectdbParams
// takes them. Each value before that end must be non-null, since a string is built from it.
std::map<std::string, std::string> Parameters(const SessionSettings& settings) {
  std::map<std::string, std::string> named;
  for (std::size_t i = 0; settings.keywords()[i] != nullptr; ++i) named[settings.keywords()[i]] = settings.values()[i];
  return named;
}

// A peer that vanished is noticed on idle connections and a blocking connect gives up, unless the
// connection string, PGCONNECT_TIMEOUT or a service file says otherwise.
TEST(SessionSettings, KeepalivesAndAConnectTimeoutUnlessSetElsewhere) {
  // With these numbers a dead peer is noticed after about 30 + 3 * 10 = 60 seconds without
  // traffic.
  const std::map<std::string, std::string> ours = {{"connect_timeout", "10"},
                                                   {"keepalives", "1"},
                                                   {"keepalives_idle", "30"},
                                                   {"keepalives_interval", "10"},
                                                   {"keepalives_count", "3"}};
  // Just the listed keywords are compared, so a case may name the few it is about. The second case
  // shows that settings are filled in one by one: keepalives_idle=5 is kept while keepalives_count
  // still becomes 3.
  struct Case {
    std::string conninfo;
    std::map<std::string, std::string> environment;
    std::map<std::string, std::optional<std::string>> expected;  // nullopt: left to libpq
  } cases[] = {
      {"host=db", {}, {ours.begin(), ours.end()}},
      {"host=db keepalives_idle=5 connect_timeout=3",
       {},
       {{"keepalives_idle", "5"}, {"connect_timeout", "3"}, {"keepalives_count", "3"}}},
      {"postgresql://db/blog?keepalives=0", {}, {{"keepalives", "0"}, {"keepalives_interval", "10"}}},
      {"host=db", {{"PGCONNECT_TIMEOUT", "4"}}, {{"connect_timeout", std::nullopt}, {"keepalives", "1"}}},
      {"service=blog", {}, {{"connect_timeout", std::nullopt}, {"keepalives_idle", std::nullopt}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.conninfo);
    // Has to be in place before For() runs, because PGCONNECT_TIMEOUT changes which parameters it
    // returns.
    const ScopedEnvironment environment(c.environment);
    auto settings = SessionSettings::For(c.conninfo);
    ASSERT_TRUE(settings) << settings.error().message();
    auto named = Parameters(*settings);
    for (const auto& [keyword, value] : c.expected) {
      auto found = named.find(keyword);
      // An absent keyword turns into nullopt, so one comparison covers both a wrong value and a
      // parameter that should have been left out.
      EXPECT_EQ(found == named.end() ? std::nullopt : std::optional(found->second), value) << keyword;
    }
  }
}

// The string is rejected while being parsed, before any attempt to connect. The exact comparison
// also requires that the newline with which libpq ends its messages is gone.
TEST(SessionSettings, MalformedConnectionStringGivesLibpqsMessage) {
  auto settings = SessionSettings::For("host");
  ASSERT_FALSE(settings);
  EXPECT_EQ(settings.error().message(), "missing \"=\" after \"host\" in connection info string");
}

}  // namespace
