#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <string>

#include "platform/pg/unique_conn.hpp"
#include "tests/support/wait_until.hpp"

namespace testing_support {

// Holds an exclusive lock on the table posts of a database, so that every statement on it waits,
// until released or destroyed. Fails the test when it cannot take the lock.
class TableLock {
 public:
  explicit TableLock(const std::string& dsn) : conn_(PQconnectdb(dsn.c_str())), observer_(PQconnectdb(dsn.c_str())) {
    held_ = Run(conn_.get(), "begin") && Run(conn_.get(), "lock table posts in access exclusive mode");
    if (!held_) ADD_FAILURE() << "could not lock the table posts: " << PQerrorMessage(conn_.get());
  }

  bool held() const noexcept { return held_; }

  // Waits until a statement of another session waits for the lock; false when none does in time.
  bool waitForWaiter(std::chrono::milliseconds within) const {
    return WaitUntil([this] { return waiters() > 0; }, within);
  }

  void release() { Run(conn_.get(), "commit"); }

 private:
  static bool Run(PGconn* conn, const char* sql) {
    PGresult* result = PQexec(conn, sql);
    bool done = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    return done;
  }

  // Asked on a connection of its own: a transaction sees the sessions as they were at its start.
  int waiters() const {
    PGresult* result = PQexec(observer_.get(),
                              "select count(*) from pg_stat_activity where datname = current_database() and "
                              "wait_event_type = 'Lock'");
    int count = PQresultStatus(result) == PGRES_TUPLES_OK ? std::stoi(PQgetvalue(result, 0, 0)) : 0;
    PQclear(result);
    return count;
  }

  platform::pg::UniqueConn conn_;
  platform::pg::UniqueConn observer_;
  bool held_ = false;
};

}  // namespace testing_support
