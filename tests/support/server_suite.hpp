#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/server_process.hpp"
#include "tests/support/test_database.hpp"

namespace testing_support {

// A throwaway database and one server on it, started once for the tests of a suite that derives from
// this and ended after them.
class ServerSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    database = std::make_unique<TestDatabase>();
    server = std::make_unique<ServerProcess>(ServerProcess::Settings{.dsn = database->dsn()});
    ASSERT_TRUE(server->ready()) << server->log();
  }
  static void TearDownTestSuite() {
    server.reset();
    database.reset();
  }

  static inline std::unique_ptr<TestDatabase> database;
  static inline std::unique_ptr<ServerProcess> server;
};

}  // namespace testing_support
