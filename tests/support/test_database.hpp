#pragma once

#include <string>

namespace testing_support {

// A database of its own for one test, copied from the template database (which holds the schema) of
// the throwaway cluster that the test run started, and dropped again on destruction. Fails the test
// when the cluster is missing.
class TestDatabase {
 public:
  TestDatabase();
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  // A libpq connection string for this database.
  const std::string& dsn() const noexcept { return dsn_; }
  const std::string& name() const noexcept { return name_; }

  // Drops the database now, ending every connection to it.
  void drop() const;

  // Runs SQL that must succeed (set-up statements of a test).
  void exec(const std::string& sql) const;

 private:
  std::string adminDsn_;
  std::string name_;
  std::string dsn_;
};

// The connection string of the cluster's template database; fails the test when it is missing.
std::string ClusterDsn();

// Directories of the checkout and of the build, as the test runner passes them.
std::string SourceDir();
std::string BinaryDir();

}  // namespace testing_support
