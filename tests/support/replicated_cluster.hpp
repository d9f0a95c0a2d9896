#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/process.hpp"

namespace testing_support {

// A primary and a hot standby made from it with pg_basebackup -R: two throwaway clusters on loopback
// ports of their own, with the database "quillnest" and the schema, stopped and removed on destruction
// (scripts/testdb.sh start-pair). A test that stops, restarts or freezes one of them uses pgCtl() or
// the postmaster.pid in its dataDir(); a node frozen with SIGSTOP must get SIGCONT before the pair is
// destroyed, or it cannot be stopped.
class ReplicatedCluster {
 public:
  enum class Node { Primary, Standby };

  ReplicatedCluster();  // throws when the pair cannot be started
  ~ReplicatedCluster();
  ReplicatedCluster(const ReplicatedCluster&) = delete;
  ReplicatedCluster& operator=(const ReplicatedCluster&) = delete;

  // A libpq connection string for one node's database.
  std::string dsn(Node node) const;
  // A connection string naming both nodes, this one first, without target_session_attrs.
  std::string bothNodesDsn(Node first) const;
  int port(Node node) const;
  std::string dataDir(Node node) const;

  // Runs pg_ctl on one node: {"promote"}, {"stop", "-m", "fast"}, {"start", ...}.
  Completed pgCtl(Node node, const std::vector<std::string>& arguments) const;

  // Waits until the standby has replayed all that the primary has written so far.
  bool waitForReplay(std::chrono::milliseconds timeout) const;

 private:
  std::string state_;
  std::string dir_;
  int primaryPort_ = 0;
  int standbyPort_ = 0;
  std::string user_;
};

// Runs one statement that returns a single value and gives that value, or the error text.
std::string QueryValue(const std::string& dsn, const std::string& sql);

}  // namespace testing_support
