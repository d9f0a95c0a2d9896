/*
 * Gives each test database a unique name in a shared cluster and creates and drops it over libpq.
 * The cluster's connection string comes from a state file named by the environment, and two
 * variants are made of it: one for administration, one for the new database. Statements go through
 * a helper that connects anew and throws on failure.
 */
#include "tests/support/test_database.hpp"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "platform/pg/unique_conn.hpp"

namespace testing_support {

namespace {

std::string EnvOrFail(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset.
  if (value == nullptr || *value == '\0') {
    throw std::runtime_error(std::string("environment variable ") + name + " is not set; run the tests with ctest");
  }
  return value;
}

std::string ReplaceDbname(const std::string& dsn, const std::string& dbname) {
  auto at = dsn.find("dbname=");
  auto end = dsn.find(' ', at);
  // "host=x dbname=a user=b" with "t_1_0" becomes "host=x dbname=t_1_0 user=b". The string must
  // already hold a "dbname=".
  return dsn.substr(0, at) + "dbname=" + dbname + (end == std::string::npos ? "" : dsn.substr(end));
}

void Run(const std::string& dsn, const std::string& sql) {
  platform::pg::UniqueConn conn(PQconnectdb(dsn.c_str()));
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    throw std::runtime_error("test database: connect: " + std::string(PQerrorMessage(conn.get())));
  }
  std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(conn.get(), sql.c_str()), &PQclear);
  auto status = PQresultStatus(result.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    throw std::runtime_error("test database: " + sql + ": " + PQerrorMessage(conn.get()));
  }
}

}  // namespace

std::string ClusterDsn() {
  std::ifstream state(EnvOrFail("QUILLNEST_TESTDB_STATE"));
  std::string line;
  while (std::getline(state, line)) {
    if (line.starts_with("dsn=")) return line.substr(4);
  }
  throw std::runtime_error("the test database cluster is not running (no state file)");
}

std::string SourceDir() { return EnvOrFail("QUILLNEST_SOURCE_DIR"); }
std::string BinaryDir() { return EnvOrFail("QUILLNEST_BINARY_DIR"); }

TestDatabase::TestDatabase() {
  static std::atomic<int> counter{0};
  std::string cluster = ClusterDsn();
  // PostgreSQL refuses to drop the database a session is connected to, or to copy a template
  // others are using, so administration goes through "postgres".
  adminDsn_ = ReplaceDbname(cluster, "postgres");
  // Lower-case letters, digits and underscores only, so the name needs no quotes in SQL.
  name_ = "t_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
  Run(adminDsn_, "create database " + name_ + " template quillnest_template");
  dsn_ = ReplaceDbname(cluster, name_);
}

TestDatabase::~TestDatabase() {
  try {
    // "if exists" lets this follow an earlier drop(); "force" ends sessions that a test left open.
    Run(adminDsn_, "drop database if exists " + name_ + " with (force)");
  } catch (const std::exception& e) {
    // An exception leaving a destructor would end the whole test program, so it is reported as a
    // failure instead.
    ADD_FAILURE() << e.what();
  }
}

void TestDatabase::drop() const { Run(adminDsn_, "drop database if exists " + name_ + " with (force)"); }

// Session settings and temporary tables do not last from one call to the next, as the connection
// closes after each.
void TestDatabase::exec(const std::string& sql) const { Run(dsn_, sql); }

}  // namespace testing_support
