#pragma once

#include <libpq-fe.h>

#include <string>

namespace testing_support {

// Holds an exclusive lock on the table posts of a database, so that every statement on it waits,
// until released or destroyed.
class TableLock {
 public:
  explicit TableLock(const std::string& dsn) : conn_(PQconnectdb(dsn.c_str())) {
    PQclear(PQexec(conn_, "begin"));
    PQclear(PQexec(conn_, "lock table posts in access exclusive mode"));
  }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;
  ~TableLock() { PQfinish(conn_); }

  void release() { PQclear(PQexec(conn_, "commit")); }

 private:
  PGconn* conn_;
};

}  // namespace testing_support
