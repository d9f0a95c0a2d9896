/*
 * Drives a shell script that starts and stops a pair of database nodes, and queries both through
 * libpq. The constructor has the script start the pair, then reads ports, directory and user back
 * from the state file; later calls build connection strings and paths from those values. The path
 * of that file also tells later script runs which pair is meant, up to the stop in the destructor.
 */
#include "tests/support/replicated_cluster.hpp"

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/pg/unique_conn.hpp"
#include "tests/support/test_database.hpp"

namespace testing_support {

namespace {

std::string Script() { return SourceDir() + "/scripts/testdb.sh"; }

// Bash gets the script as its first argument, so the script file need not be executable.
Completed RunScript(const std::vector<std::string>& arguments) {
  std::vector<std::string> all = {Script()};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return RunToEnd({.program = "/bin/bash", .arguments = all, .environment = {}, .unset = {}, .workingDirectory = {}});
}

std::map<std::string, std::string> ReadState(const std::string& path) {
  std::map<std::string, std::string> values;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // Only the first "=" separates, so a value may hold more: "primary_dsn=host=x port=1" gives
    // "host=x port=1". A file that cannot be opened gives an empty map.
    auto eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

}  // namespace

std::string QueryValue(const std::string& dsn, const std::string& sql) {
  platform::pg::UniqueConn conn(PQconnectdb(dsn.c_str()));
  if (PQstatus(conn.get()) != CONNECTION_OK) return PQerrorMessage(conn.get());
  std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(conn.get(), sql.c_str()), &PQclear);
  if (PQresultStatus(result.get()) != PGRES_TUPLES_OK || PQntuples(result.get()) != 1) {
    return PQerrorMessage(conn.get());
  }
  return PQgetvalue(result.get(), 0, 0);
}

ReplicatedCluster::ReplicatedCluster() {
  static std::atomic<int> counter{0};
  // The process id keeps parallel test programs apart, the counter the pairs within one program.
  state_ = "/tmp/quillnest-pair-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".state";
  Completed started = RunScript({"start-pair", state_});
  auto state = ReadState(state_);
  dir_ = state["dir"];
  if (started.status != 0 || state["standby_port"].empty()) {
    // No destructor runs when a constructor throws, so whatever did start is stopped here.
    RunScript({"stop", state_});
    throw std::runtime_error("testdb.sh start-pair failed: " + started.err);
  }
  primaryPort_ = std::stoi(state["primary_port"]);
  standbyPort_ = std::stoi(state["standby_port"]);
  const std::string& dsn = state["primary_dsn"];
  auto user = dsn.find("user=");
  // In "host=x user=ann dbname=q" the key is at 7 and the next space at 15, so 3 characters from
  // 12 are taken. With no space after it, the name runs to the end.
  user_ = dsn.substr(user + 5, dsn.find(' ', user) - user - 5);
}

ReplicatedCluster::~ReplicatedCluster() { RunScript({"stop", state_}); }

int ReplicatedCluster::port(Node node) const { return node == Node::Primary ? primaryPort_ : standbyPort_; }

std::string ReplicatedCluster::dsn(Node node) const {
  return "host=127.0.0.1 port=" + std::to_string(port(node)) + " user=" + user_ + " dbname=quillnest sslmode=disable";
}

std::string ReplicatedCluster::bothNodesDsn(Node first) const {
  Node second = first == Node::Primary ? Node::Standby : Node::Primary;
  // libpq matches hosts and ports by position and tries them in order, hence the repeated host.
  return "host=127.0.0.1,127.0.0.1 port=" + std::to_string(port(first)) + "," + std::to_string(port(second)) +
         " user=" + user_ + " dbname=quillnest sslmode=disable";
}

std::string ReplicatedCluster::dataDir(Node node) const {
  return dir_ + (node == Node::Primary ? "/primary" : "/standby");
}

Completed ReplicatedCluster::pgCtl(Node node, const std::vector<std::string>& arguments) const {
  std::vector<std::string> all = {"pg_ctl", state_, node == Node::Primary ? "primary" : "standby"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return RunScript(all);
}

bool ReplicatedCluster::waitForReplay(std::chrono::milliseconds timeout) const {
  // Read once, so that later writes on the primary do not move the goal.
  const std::string written = QueryValue(dsn(Node::Primary), "select pg_current_wal_lsn()");
  const std::string caughtUp = "select pg_last_wal_replay_lsn() >= '" + written + "'::pg_lsn";
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // An error text is not "t" either, so a standby that cannot answer yet is asked again until
    // the deadline.
    if (QueryValue(dsn(Node::Standby), caughtUp) == "t") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace testing_support
