/*
 * Runs the PostgreSQL readers of posts and pages against a real database. Each test gets a
 * database of its own, a pool with one connection and one event loop; it fills the table, drives a
 * reader's coroutine to its end on the loop and compares titles, counts or exact error messages.
 * Later tests break the schema on purpose, to show that a failure comes back as an error value and
 * not as a shorter page. The last two put many calls in flight at once on the shared connection.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "posts/postgres_page_reader.hpp"
#include "posts/postgres_post_reader.hpp"
#include "tests/support/required.hpp"
#include "tests/support/run_coroutine.hpp"
#include "tests/support/test_database.hpp"

namespace {

using platform::pg::Pool;
using posts::Post;
using testing_support::TestDatabase;
namespace asio = boost::asio;

// The extreme page numbers, where working out a row offset no longer fits in 64 bits.
constexpr std::int64_t MaxPage = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t MinPage = std::numeric_limits<std::int64_t>::min();

class Readers : public ::testing::Test {
 protected:
  // Members are initialised in the order of their declaration: the pool needs the database's DSN,
  // and both readers need the pool.
  Readers()
      : pool_(open()), posts_(posts::NewPostgresPostReader(*pool_)), pages_(posts::NewPostgresPageReader(*pool_)) {}

  // One connection by default, deep enough that the reads of coroutines running at once are all on it
  // together.
  std::unique_ptr<Pool> open(std::size_t connections = 1) {
    constexpr std::size_t EveryRead = 64;
    return testing_support::Required(
        Pool::Open(database_.dsn(), connections, platform::pg::AsyncConnection::DefaultTimeLimit, EveryRead),
        "the connection pool");
  }

  // Runs a reader's coroutine on the test's loop, whose connections stay open from call to call.
  template <class T>
  T run(asio::awaitable<T> task) {
    return testing_support::RunCoroutine(loop_, std::move(task));
  }

  // Posts titled "1" to "n", each a day newer than the one before.
  void storePosts(int n) const {
    // Clears the table first, so the row count is exactly n. With n = 0 the series is empty and so
    // is the table.
    database_.exec("delete from posts");
    database_.exec(
        "insert into posts (content, created_at, title, user_id, uuid) select '<p>' || i || '</p>', "
        "timestamptz '2024-01-01 00:00:00+00' + i * interval '1 day', i::text, 1, gen_random_uuid() "
        "from generate_series(1, " +
        std::to_string(n) + ") as i");
  }

  // Enough to compare whole listings, since storePosts gives each post a title of its own.
  static std::vector<std::string> Titles(const std::vector<Post>& posts) {
    std::vector<std::string> out;
    for (const auto& post : posts) out.push_back(post.Title);
    return out;
  }

  // Declared first and so destroyed last, after the loop, the readers and the pool that use it.
  TestDatabase database_;
  std::unique_ptr<Pool> pool_;
  std::unique_ptr<posts::PostgresPostReader> posts_;
  std::unique_ptr<posts::PostgresPageReader> pages_;
  asio::io_context loop_;  // destroyed first, closing the connections
};

TEST_F(Readers, PagesAndPageCountsByNumberOfPosts) {
  // Distinct from an empty list: {{}} is a page that is served without posts, while this one is
  // refused with an error.
  const std::optional<std::vector<std::string>> missing;  // ErrPageDoesNotExist
  // A page holds three posts. The expected results agree with comparing (page - 1) * 3, wrapped to
  // 64 bits, with the number of posts: a larger offset is an error, an equal or negative one an
  // empty page. With 6 posts, page 3 starts at 6 and is empty, page 4 starts at 9 and is missing.
  // MinPage wraps to 9223372036854775805, which is why it is missing although page -1 is empty.
  // Page 3074457345618258603 gives 9223372036854775806, the largest offset that fits without
  // wrapping.
  struct Case {
    int posts;
    std::int64_t page;
    std::optional<std::vector<std::string>> titles;
  } cases[] = {
      {0, 1, {{}}},
      {0, 2, missing},
      {0, 0, {{}}},
      {6, 1, {{"6", "5", "4"}}},
      {6, 2, {{"3", "2", "1"}}},
      {6, 3, {{}}},
      {6, 4, missing},
      {7, 1, {{"7", "6", "5"}}},
      {7, 3, {{"1"}}},
      {7, 4, missing},
      {7, 0, {{}}},
      {7, -1, {{}}},
      {7, -3074457345618258601, {{}}},
      {7, MaxPage, missing},
      {7, MinPage, missing},
      {7, 3074457345618258603, missing},
  };
  // Posts divided by three, rounded up: 4 posts need 2 pages and 7 need 3.
  const std::pair<int, std::int64_t> counts[] = {{0, 0}, {1, 1}, {3, 1}, {4, 2}, {6, 2}, {7, 3}};
  // Matches no case, so the first one fills the table. Neighbouring cases with the same number of
  // posts then share the rows.
  int stored = -1;
  for (const auto& c : cases) {
    if (c.posts != stored) storePosts(stored = c.posts);
    SCOPED_TRACE(std::to_string(c.posts) + " posts, page " + std::to_string(c.page));
    auto page = run(pages_->PostsByPage(c.page));
    if (!c.titles) {
      ASSERT_FALSE(page);
      // Checks the error's identity as well as its text, since callers can compare against either.
      EXPECT_EQ(page.error(), posts::ErrPageDoesNotExist());
      EXPECT_EQ(page.error().message(), "PostgresPageReader: requested page does not exist");
      continue;
    }
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(Titles(*page), *c.titles);
  }
  for (auto [posts, pages] : counts) {
    storePosts(posts);
    auto max = run(pages_->MaxPages());
    ASSERT_TRUE(max) << max.error().message();
    EXPECT_EQ(*max, pages) << posts << " posts";
  }
}

// The newest posts are the listing's first ones, in its order.
TEST_F(Readers, NewestPostsLeadTheListing) {
  storePosts(25);
  std::vector<std::string> listed;
  // Seven pages of three give 21 titles, "25" down to "5"; cutting the list to 20 leaves "6" as
  // the last.
  for (std::int64_t page = 1; page <= 7; ++page) {
    auto posts = run(pages_->PostsByPage(page));
    ASSERT_TRUE(posts) << posts.error().message();
    for (const auto& title : Titles(*posts)) listed.push_back(title);
  }
  listed.resize(20);
  auto newest = run(pages_->newestPosts(20));
  ASSERT_TRUE(newest) << newest.error().message();
  EXPECT_EQ(Titles(*newest), listed);
  EXPECT_EQ(listed.front(), "25");
  EXPECT_EQ(listed.back(), "6");

  // Fewer posts than asked for is no error; the list is just shorter.
  storePosts(2);
  newest = run(pages_->newestPosts(20));
  ASSERT_TRUE(newest);
  EXPECT_EQ(Titles(*newest), (std::vector<std::string>{"2", "1"}));

  // The constraint has to go before a null can be stored. The null title is the value that cannot
  // be read, and dest[3] in the message is its position counted from zero.
  database_.exec("alter table posts alter column title drop not null");
  database_.exec("update posts set title = null where title = '1'");
  newest = run(pages_->newestPosts(20));
  ASSERT_FALSE(newest);
  EXPECT_TRUE(newest.error().message().starts_with("can't scan into dest[3]: ")) << newest.error().message();
}

TEST_F(Readers, EveryColumnIsReadIntoItsField) {
  // 07:08:09.123456+02 is 05:08:09.123456 in UTC, the instant expected below.
  database_.exec(
      "insert into posts (content, created_at, title, user_id, uuid) values "
      "('<p>Grüße & <b>bold</b></p>', '2024-05-06 07:08:09.123456+02', 'Fish & <Chips>', 42, "
      "'A3C4E2B0-1D2F-4E5A-8B7C-9D0E1F2A3B4C')");
  // Another time zone on the server side must not move the instant read.
  database_.exec("alter database " + database_.name() + " set timezone = 'America/St_Johns'");
  // A database's default time zone affects new sessions, so the fixture's pool will not do: a
  // fresh one is opened after the change.
  auto fresh = open(2);  // one for the test's loop, one for the loop of its own below
  auto reader = posts::NewPostgresPostReader(*fresh);
  auto post = run(reader->PostByUUID("a3c4e2b0-1d2f-4e5a-8b7c-9d0e1f2a3b4c"));
  ASSERT_TRUE(post) << post.error().message();
  using namespace std::chrono;
  EXPECT_GT(post->Id, 0);
  EXPECT_EQ(post->Content, "<p>Grüße & <b>bold</b></p>");
  EXPECT_EQ(post->CreatedAt.toSysTime(), sys_days(2024y / May / 6) + 5h + 8min + 9s + 123456us);
  EXPECT_EQ(post->Title, "Fish & <Chips>");
  EXPECT_EQ(post->UserId, 42);
  // Inserted in capitals, but the server writes the uuid type in lower case.
  EXPECT_EQ(post->Uuid, "a3c4e2b0-1d2f-4e5a-8b7c-9d0e1f2a3b4c");

  // The server compares uuids by value, so the spelling of the argument does not matter.
  auto upper = run(reader->PostByUUID("A3C4E2B0-1D2F-4E5A-8B7C-9D0E1F2A3B4C"));
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->Id, post->Id);

  // This overload is given no loop and runs on one of its own. The temporary reader lives until
  // the end of the full expression, which is after the coroutine has finished.
  auto fromPage = testing_support::RunCoroutine(posts::NewPostgresPageReader(*fresh)->PostsByPage(1));
  ASSERT_TRUE(fromPage);
  ASSERT_EQ(fromPage->size(), 1u);
  EXPECT_EQ(fromPage->front().CreatedAt, post->CreatedAt);
}

TEST_F(Readers, LookupsThatFindNothingAreErrorsNotCrashes) {
  storePosts(2);
  auto unknown = run(posts_->PostByUUID("00000000-0000-4000-8000-000000000000"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "no rows in result set");
  // The input travels as a parameter, so quotes in it come back whole in the server's message. In
  // the last case the explicit length 38 keeps the zero byte and the "x" after the 36 characters.
  // Passed on as a C string, it would end at the zero byte and look like a valid uuid, so it has
  // to be refused.
  struct Case {
    std::string uuid, error;
  } cases[] = {
      {"", "ERROR: invalid input syntax for type uuid: \"\" (SQLSTATE 22P02)"},
      {"nope", "ERROR: invalid input syntax for type uuid: \"nope\" (SQLSTATE 22P02)"},
      {"' or ''='", "ERROR: invalid input syntax for type uuid: \"' or ''='\" (SQLSTATE 22P02)"},
      {std::string("00000000-0000-4000-8000-000000000000\0x", 38), "parameter $1 contains a zero byte"},
  };
  for (const auto& c : cases) {
    auto post = run(posts_->PostByUUID(c.uuid));
    ASSERT_FALSE(post) << c.uuid;
    EXPECT_EQ(post.error().message(), c.error);
  }
}

TEST_F(Readers, AMissingTableIsTheServersError) {
  // The calls below go through the fixture's one-connection pool in turn, so an error in one must
  // not spoil the answer to the next.
  database_.exec("drop table posts");
  const std::string error = "ERROR: relation \"posts\" does not exist (SQLSTATE 42P01)";
  auto max = run(pages_->MaxPages());
  ASSERT_FALSE(max);
  EXPECT_EQ(max.error().message(), error);
  auto page = run(pages_->PostsByPage(1));
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().message(), error);
  auto post = run(posts_->PostByUUID("00000000-0000-4000-8000-000000000000"));
  ASSERT_FALSE(post);
  EXPECT_EQ(post.error().message(), error);
  auto newest = run(pages_->newestPosts(20));
  ASSERT_FALSE(newest);
  EXPECT_EQ(newest.error().message(), error);
}

TEST_F(Readers, ARowThatCannotBeReadFailsThePage) {
  storePosts(3);
  database_.exec("alter table posts alter column title drop not null");
  // The null sits in the middle row of the page. The readable rows around it must not be returned
  // as a partial result.
  database_.exec("update posts set title = null where title = '2'");
  auto page = run(pages_->PostsByPage(1));
  ASSERT_FALSE(page);
  EXPECT_TRUE(page.error().message().starts_with("can't scan into dest[3]: ")) << page.error().message();
}

TEST_F(Readers, AnErrorWhileRowsAreDeliveredIsReportedNotSwallowed) {
  storePosts(3);
  // A view with the same name and columns takes the table's place, so the reader's own query needs
  // no change. Its title expression holds a division by zero, and the server's error for it has to
  // come out in place of a page.
  database_.exec("alter table posts rename to posts_data");
  database_.exec(
      "create view posts as select id, content, created_at, "
      "case when title = '2' then (1 / 0)::text else title end as title, user_id, uuid from posts_data");
  auto page = run(pages_->PostsByPage(1));
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().message(), "ERROR: division by zero (SQLSTATE 22012)");
}

TEST_F(Readers, ConcurrentCallsOnALoopShareTheConnection) {
  // Four posts make a page of 3 and a page of 1, so an answer handed to the wrong call shows up as
  // a wrong size.
  storePosts(4);
  // The ASSERT_ macros contain a plain return, which a coroutine cannot have, so failures are
  // counted and checked at the end. A plain int will do because one thread runs the loop.
  int failures = 0;
  // The coroutines use this closure and what it refers to for as long as they run, so it is a
  // named local that outlives loop_.run().
  auto client = [&](int id) -> asio::awaitable<void> {
    for (int i = 0; i < 20; ++i) {
      // Neighbouring clients ask for different pages at the same step: an even id + i gives page 1
      // with 3 posts, an odd one page 2 with 1.
      auto page = co_await pages_->PostsByPage(1 + (id + i) % 2);
      auto both = co_await pages_->postsByPageAndMaxPages(1 + i % 2);
      auto max = co_await pages_->MaxPages();
      if (!page || page->size() != ((id + i) % 2 == 0 ? 3u : 1u)) ++failures;
      if (!both.posts || !both.maxPages || *both.maxPages != 2 || both.posts->size() != (i % 2 == 0 ? 3u : 1u)) {
        ++failures;
      }
      if (!max || *max != 2) ++failures;
    }
  };
  for (int id = 0; id < 6; ++id) asio::co_spawn(loop_, client(id), asio::detached);
  loop_.run();
  EXPECT_EQ(failures, 0);
}

// The listing's statements go in one round trip; whatever the database holds and whatever fails, the
// outcome is that of PostsByPage followed by MaxPages, also with the listings of many pages in flight
// together on the connection.
TEST_F(Readers, PageAndMaxPagesTogetherMatchTheTwoCallsInTurn) {
  auto text = [](const auto& outcome) { return outcome ? std::string("ok") : outcome.error().message(); };
  // Errors are compared by message, and the counts are compared just when both succeeded.
  auto same = [&](const posts::PageAndMaxPages& pipelined, const posts::PageAndMaxPages& sequential) {
    if (text(pipelined.posts) != text(sequential.posts)) return false;
    if (!pipelined.posts) return true;  // the page count is not asked for then
    if (Titles(*pipelined.posts) != Titles(*sequential.posts)) return false;
    return text(pipelined.maxPages) == text(sequential.maxPages) &&
           (!pipelined.maxPages || *pipelined.maxPages == *sequential.maxPages);
  };
  const std::vector<std::int64_t> pages = {1, 2, 3, 4, 0, -1, MaxPage, MinPage, 3074457345618258603};
  auto compareAll = [&](const std::string& state) {
    // Sized in advance, so each coroutine writes to its own element and nothing moves while they
    // run.
    std::vector<posts::PageAndMaxPages> together(pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
      // The index is captured by value: the coroutines do their work inside run(), after this loop
      // has ended.
      asio::co_spawn(
          loop_, [&, i]() -> asio::awaitable<void> { together[i] = co_await pages_->postsByPageAndMaxPages(pages[i]); },
          asio::detached);
    }
    // An io_context that has run out of work stays stopped, and run() would return at once without
    // this.
    loop_.restart();
    loop_.run();
    for (std::size_t i = 0; i < pages.size(); ++i) {
      SCOPED_TRACE(state + ", page " + std::to_string(pages[i]));
      auto pipelined = run(pages_->postsByPageAndMaxPages(pages[i]));
      // The qualified name bypasses the override and calls the base class's version, which serves
      // as the reference.
      auto sequential = run(pages_->PageReader::postsByPageAndMaxPages(pages[i]));
      EXPECT_TRUE(same(pipelined, sequential)) << text(pipelined.posts) << ", " << text(pipelined.maxPages) << " / "
                                               << text(sequential.posts) << ", " << text(sequential.maxPages);
      EXPECT_TRUE(same(together[i], sequential))
          << text(together[i].posts) << ", " << text(together[i].maxPages) << " / " << text(sequential.posts) << ", "
          << text(sequential.maxPages);
    }
  };
  storePosts(0);
  compareAll("no posts");
  storePosts(7);
  compareAll("7 posts");
  // Agreement alone would also hold if both ways were wrong alike, so one result is checked
  // against known values.
  auto seven = run(pages_->postsByPageAndMaxPages(3));
  ASSERT_TRUE(seven.posts && seven.maxPages);
  EXPECT_EQ(Titles(*seven.posts), std::vector<std::string>{"1"});
  EXPECT_EQ(*seven.maxPages, 3);

  database_.exec("alter table posts alter column title drop not null");
  // Page 1 holds "7", "6" and "5", so it fails while pages 2 and 3 can still be read.
  database_.exec("update posts set title = null where title = '6'");
  compareAll("an unreadable row on page 1");
  // Comes last because nothing restores the table.
  database_.exec("drop table posts");
  compareAll("no table");
}

}  // namespace
