#include "platform/pg/pool.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "tests/support/test_database.hpp"

namespace {

using platform::pg::Pool;
using testing_support::TestDatabase;

std::string backendPid(Pool::Lease& lease) {
  auto result = lease->exec("select pg_backend_pid()");
  EXPECT_TRUE(result) << result.error().message();
  return result ? std::string(result->value(0, 0)) : "";
}

TEST(Pool, OpenFailsOnFirstFailedConnectionAndOnSizeZero) {
  auto refused = Pool::Open("host=127.0.0.1 port=1 connect_timeout=5", 2);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("127.0.0.1"), std::string::npos);

  TestDatabase database;
  auto empty = Pool::Open(database.dsn(), 0);
  ASSERT_FALSE(empty);
}

TEST(Pool, LeasesHandOutDistinctConnectionsAndReturnThem) {
  TestDatabase database;
  auto pool = Pool::Open(database.dsn(), 3);
  ASSERT_TRUE(pool) << pool.error().message();
  EXPECT_EQ(pool->size(), 3u);
  std::set<std::string> pids;
  {
    auto a = pool->acquire();
    auto b = pool->acquire();
    auto c = pool->acquire();
    pids = {backendPid(a), backendPid(b), backendPid(c)};
  }
  EXPECT_EQ(pids.size(), 3u);
  Pool moved = std::move(*pool);  // leases and connections survive a move of the pool object
  auto again = moved.acquire();
  EXPECT_TRUE(pids.contains(backendPid(again)));
}

TEST(Pool, AcquireWaitsUntilALeaseEnds) {
  TestDatabase database;
  auto pool = Pool::Open(database.dsn(), 1);
  ASSERT_TRUE(pool);
  std::mutex mutex;
  std::vector<std::string> events;
  auto record = [&](std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  };
  std::thread waiter;
  {
    auto held = pool->acquire();
    waiter = std::thread([&] {
      auto lease = pool->acquire();
      record("acquired");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the waiter reach acquire()
    record("released");
  }
  waiter.join();
  EXPECT_EQ(events, (std::vector<std::string>{"released", "acquired"}));
}

TEST(Pool, BrokenConnectionIsReconnectedBeforeTheNextLease) {
  TestDatabase database;
  auto pool = Pool::Open(database.dsn(), 1);
  ASSERT_TRUE(pool);
  std::string first;
  {
    auto lease = pool->acquire();
    first = backendPid(lease);
    database.exec("select pg_terminate_backend(" + first + ")");  // as a server restart would
    EXPECT_FALSE(lease->exec("select 1"));
  }
  auto lease = pool->acquire();
  auto result = lease->exec("select pg_backend_pid(), current_setting('TimeZone')");
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_NE(result->value(0, 0), first);
  EXPECT_EQ(result->value(0, 1), "UTC");
}

}  // namespace
