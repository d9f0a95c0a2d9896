// The tool against a real database: the stored row, fresh UUIDs, and refusals by the server that
// leave nothing behind.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <memory>
#include <regex>

#include "platform/pg/unique_conn.hpp"
#include "tests/inkdrop/inkdrop_run.hpp"
#include "tests/support/test_database.hpp"

namespace {

using inkdrop_test::FatalMessage;
using inkdrop_test::ToolPlace;
using Rows = std::vector<std::vector<std::string>>;

Rows Query(const std::string& dsn, const std::string& sql) {
  platform::pg::UniqueConn conn(PQconnectdb(dsn.c_str()));
  std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(conn.get(), sql.c_str()), &PQclear);
  EXPECT_EQ(PQresultStatus(result.get()), PGRES_TUPLES_OK) << PQerrorMessage(conn.get());
  Rows rows;
  for (int r = 0; r < PQntuples(result.get()); ++r) {
    rows.emplace_back();
    for (int c = 0; c < PQnfields(result.get()); ++c) rows.back().push_back(PQgetvalue(result.get(), r, c));
  }
  return rows;
}

bool IsVersion4Uuid(const std::string& text) {
  static const std::regex Form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(text, Form);
}

class InkdropPost : public testing::Test {
 protected:
  InkdropPost() { place_.configure("DBConnect = \"" + database_.dsn() + "\"\n"); }

  testing_support::TestDatabase database_;
  ToolPlace place_;
};

TEST_F(InkdropPost, InsertsTheFiveValuesInOneCommittedRow) {
  const std::string content = "<p>caf\xc3\xa9 \"quoted\" 'single' $1 \\ ;</p>\r\n\t";
  std::string post = place_.file("post.html", content);
  auto run = place_.run({"--file", post, "--title", "  It's a \"title\" $2  ", "--created", "2024-02-30"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");

  Rows rows = Query(database_.dsn(), "select content, created_at at time zone 'UTC', title, user_id, uuid from posts");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], content);
  EXPECT_EQ(rows[0][1], "2024-03-01 00:00:00");
  EXPECT_EQ(rows[0][2], "  It's a \"title\" $2  ");
  EXPECT_EQ(rows[0][3], "1");
  EXPECT_TRUE(IsVersion4Uuid(rows[0][4])) << rows[0][4];
}

TEST_F(InkdropPost, StoresDatesBeforeYearOneAndAfter9999) {
  std::string post = place_.file("post.html", "x");
  for (std::string date : {"0-01-00", "24-1-1", "12345-12-32"}) {
    auto run = place_.run({"-f", post, "-t", date, "-c", date});
    ASSERT_EQ(run.status, 0) << run.err;
  }
  Rows rows = Query(database_.dsn(), "select title, created_at at time zone 'UTC' from posts order by created_at");
  EXPECT_EQ(rows, (Rows{{"0-01-00", "0002-12-31 00:00:00 BC"},
                        {"24-1-1", "0024-01-01 00:00:00"},
                        {"12345-12-32", "12346-01-01 00:00:00"}}));
}

// A zone that is 5 h 45 min ahead: a lost or misapplied offset would put the post hours away.
TEST_F(InkdropPost, WithoutADateStoresTheCurrentMomentInTheLocalZone) {
  std::string post = place_.file("post.html", "x");
  const auto before = std::chrono::system_clock::now();
  auto run = place_.run({"-f", post, "-t", "now"}, {{"TZ", "<+0545>-05:45"}});
  const auto after = std::chrono::system_clock::now();
  ASSERT_EQ(run.status, 0) << run.err;

  Rows rows = Query(database_.dsn(), "select (extract(epoch from created_at) * 1000000)::bigint from posts");
  ASSERT_EQ(rows.size(), 1u);
  const std::chrono::microseconds stored(std::stoll(rows[0][0]));
  EXPECT_GE(stored, std::chrono::floor<std::chrono::microseconds>(before.time_since_epoch()));
  EXPECT_LE(stored, std::chrono::ceil<std::chrono::microseconds>(after.time_since_epoch()));
}

TEST_F(InkdropPost, TwoRunsGiveTwoPostsWithDifferentVersion4Uuids) {
  std::string empty = place_.file("empty.html", "");
  for (int i = 0; i < 2; ++i) ASSERT_EQ(place_.run({"-f", empty, "-t", "Same"}).status, 0);
  Rows rows = Query(database_.dsn(), "select uuid, content from posts");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[0][0], rows[1][0]);
  for (const auto& row : rows) {
    EXPECT_TRUE(IsVersion4Uuid(row[0])) << row[0];
    EXPECT_EQ(row[1], "");
  }
}

// What the table holds after a run with --markdown (-m), and without it for comparison.
TEST_F(InkdropPost, MarkdownIsStoredAsTheHtmlConvertedFromIt) {
  struct Case {
    std::string name;
    std::string markdown;
    std::string html;
    std::vector<std::string> flags = {"--markdown"};
  } cases[] = {
      {"heading", "# A *first* post\n\nSome text.\n", "<h1>A <em>first</em> post</h1>\n<p>Some text.</p>\n"},
      {"lists", "- one\n- two\n\n1. first\n2. second\n\n- [x] done\n- [ ] to do\n",
       "<ul>\n<li>one</li>\n<li>two</li>\n</ul>\n<ol>\n<li>first</li>\n<li>second</li>\n</ol>\n<ul>\n"
       "<li><input type=\"checkbox\" checked=\"\" disabled=\"\" /> done</li>\n"
       "<li><input type=\"checkbox\" disabled=\"\" /> to do</li>\n</ul>\n"},
      {"code block", "```cpp\nif (a < b && c) return \"x\";\n```\n\n    indented <b>\n",
       "<pre><code class=\"language-cpp\">if (a &lt; b &amp;&amp; c) return &quot;x&quot;;\n</code></pre>\n"
       "<pre><code>indented &lt;b&gt;\n</code></pre>\n"},
      {"table", "| Name | Size |\n|:-|--:|\n| a \\| b | 1 |\n",
       "<table>\n<thead>\n<tr>\n<th align=\"left\">Name</th>\n<th align=\"right\">Size</th>\n</tr>\n</thead>\n"
       "<tbody>\n<tr>\n<td align=\"left\">a | b</td>\n<td align=\"right\">1</td>\n</tr>\n</tbody>\n</table>\n"},
      {"raw html",
       "<div class=\"note\"><script>go()</script></div>\n\n<em>Inline</em> HTML & ~~struck~~ "
       "[links](javascript:go())\n",
       "<div class=\"note\"><script>go()</script></div>\n"
       "<p><em>Inline</em> HTML &amp; <del>struck</del> <a href=\"javascript:go()\">links</a></p>\n"},
      {"autolinks", "See www.example.com, https://example.org/a?b=c. or me@example.net\n",
       "<p>See <a href=\"http://www.example.com\">www.example.com</a>, "
       "<a href=\"https://example.org/a?b=c\">https://example.org/a?b=c</a>. or "
       "<a href=\"mailto:me@example.net\">me@example.net</a></p>\n"},
      {"utf-8 and a byte order mark", "\xef\xbb\xbf## Caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80\n",
       "<h2>Caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80</h2>\n"},
      {"empty file", "", ""},
      {"short flag", "*a*", "<p><em>a</em></p>\n", {"-m"}},
      {"without the flag", "# *a*\n", "# *a*\n", {}},
      {"flag turned off", "# *a*\n", "# *a*\n", {"--markdown=false"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {"--file", place_.file("post.md", c.markdown), "--title", c.name};
    arguments.insert(arguments.end(), c.flags.begin(), c.flags.end());
    auto run = place_.run(arguments);
    ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
    EXPECT_EQ(run.out + run.err, "") << c.name;
    EXPECT_EQ(Query(database_.dsn(), "select content from posts where title = '" + c.name + "'"), (Rows{{c.html}}))
        << c.name;
  }
}

// Checked before the database is reached: one plain fatal line naming the file and where its first bad
// byte lies, status 1, and no row.
TEST_F(InkdropPost, AFileThatIsNotUtf8IsRefusedWithOrWithoutMarkdown) {
  struct Case {
    std::string content;
    std::string where;
  } cases[] = {
      {"# Menu\n\xc3\xa9t\xc3\xa9 caf\xe9\n", "line 2, column 8 (byte 0xe9)"},
      {std::string("\xff\xfe#\0H\0i\0", 8), "line 1, column 1 (byte 0xff)"},  // UTF-16
      {"ok\r\n\xed\xa0\x80", "line 2, column 1 (byte 0xed)"},
      {"cut short \xe2\x82", "line 1, column 11 (byte 0xe2)"},
  };
  for (const auto& c : cases) {
    std::string post = place_.file("post.md", c.content);
    for (std::vector<std::string> flags : {std::vector<std::string>{}, {"--markdown"}}) {
      std::vector<std::string> arguments = {"--file", post, "--title", "T"};
      arguments.insert(arguments.end(), flags.begin(), flags.end());
      auto run = place_.run(arguments);
      EXPECT_EQ(run.status, 1) << c.where;
      EXPECT_EQ(FatalMessage(run.err), "inkdrop: post file is not valid UTF-8: post.md: " + c.where);
      EXPECT_EQ(run.out, "");
    }
  }
  EXPECT_EQ(Query(database_.dsn(), "select count(*) from posts"), (Rows{{"0"}}));
}

// The insert refused, the commit refused (a deferred constraint) and a missing table: one plain fatal
// line with the server's error, status 1, and no row of the run left.
TEST_F(InkdropPost, ServerRefusalsAreReportedAndStoreNothing) {
  struct Case {
    std::string setUp;
    std::string title;
    std::string message;
    std::string postsLeft;
  } cases[] = {
      {"alter table posts add constraint no_drafts check (title <> 'draft')", "draft",
       R"(ERROR: new row for relation "posts" violates check constraint "no_drafts" (SQLSTATE 23514))", "0"},
      {"alter table posts add constraint one_title unique (title) deferrable initially deferred;"
       "insert into posts (content, created_at, title, user_id, uuid)"
       " values ('', now(), 'taken', 1, gen_random_uuid())",
       "taken", R"(ERROR: duplicate key value violates unique constraint "one_title" (SQLSTATE 23505))", "1"},
  };
  std::string post = place_.file("post.html", "x");
  for (const auto& c : cases) {
    testing_support::TestDatabase fresh;
    ToolPlace freshPlace;
    freshPlace.configure("DBConnect = \"" + fresh.dsn() + "\"\n");
    fresh.exec(c.setUp);
    auto run = freshPlace.run({"-f", freshPlace.file("post.html", "x"), "-t", c.title});
    EXPECT_EQ(run.status, 1) << c.title;
    EXPECT_EQ(FatalMessage(run.err), c.message);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Query(fresh.dsn(), "select count(*) from posts"), (Rows{{c.postsLeft}})) << c.title;
  }

  database_.exec("drop table posts");
  auto run = place_.run({"-f", post, "-t", "T"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(FatalMessage(run.err), R"(ERROR: relation "posts" does not exist (SQLSTATE 42P01))");
}

}  // namespace
