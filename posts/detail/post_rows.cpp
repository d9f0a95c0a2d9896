/*
 * Turns the text values of a query result into posts and counts. Each cell reader refuses NULL
 * first, then converts, and its error names the column. ScanPost calls the readers column by
 * column and ScanPosts calls ScanPost row by row; both stop at the first failure and pass its
 * error up, so a half-filled post never reaches a caller.
 */
#include "posts/detail/post_rows.hpp"

#include <optional>
#include <string>

#include "platform/pg/timestamp.hpp"
#include "platform/text/decimal.hpp"

namespace posts::detail {

namespace {

// Has to agree with the select lists of the post statements and with the indexes 0 to 5 in
// ScanPost; a column added to one must be added to all.
constexpr int PostColumnCount = 6;

platform::Error ScanError(int column, const std::string& reason) {
  return platform::Error("can't scan into dest[" + std::to_string(column) + "]: " + reason);
}

// A text that ParseDecimal refuses is quoted in the error: "x" in column 4 gives can't scan into
// dest[4]: cannot read "x" as a 64-bit integer.
platform::Result<std::int64_t> ReadInt64(const platform::pg::QueryResult& result, int row, int column) {
  if (result.isNull(row, column)) return platform::Fail(ScanError(column, "cannot scan NULL into an integer"));
  auto text = result.value(row, column);
  const std::optional<std::int64_t> value = platform::text::ParseDecimal<std::int64_t>(text);
  if (!value) return platform::Fail(ScanError(column, "cannot read \"" + std::string(text) + "\" as a 64-bit integer"));
  return *value;
}

// Copies the text out of the result. An empty text is a value like another; only NULL is refused.
platform::Result<std::string> ReadText(const platform::pg::QueryResult& result, int row, int column) {
  if (result.isNull(row, column)) return platform::Fail(ScanError(column, "cannot scan NULL into a text"));
  return std::string(result.value(row, column));
}

platform::Result<Timestamp> ReadTimestamp(const platform::pg::QueryResult& result, int row, int column) {
  if (result.isNull(row, column)) return platform::Fail(ScanError(column, "cannot scan NULL into a time"));
  auto time = platform::pg::ParseTimestamp(result.value(row, column));
  if (!time) return platform::Fail(ScanError(column, time.error().message()));
  return *time;
}

}  // namespace

platform::Error NoRows() { return platform::Error("no rows in result set"); }

platform::Result<std::int64_t> SingleInt64(const platform::pg::QueryResult& result) {
  // ReadInt64 goes straight to row 0, so an empty result must be caught first. Further rows and
  // columns are ignored.
  if (result.rows() == 0) return platform::Fail(NoRows());
  return ReadInt64(result, 0, 0);
}

platform::Result<Post> ScanPost(const platform::pg::QueryResult& result, int row) {
  // The reads below go by position, so a result of another width is refused before any of them.
  // Only the number is checked; the order rests on the select list.
  if (result.columns() != PostColumnCount) {
    return platform::Fail("expected " + std::to_string(PostColumnCount) + " columns, got " +
                          std::to_string(result.columns()));
  }
  Post post;
  auto id = ReadInt64(result, row, 0);
  if (!id) return std::unexpected(id.error());
  post.Id = *id;
  auto content = ReadText(result, row, 1);
  if (!content) return std::unexpected(content.error());
  post.Content = std::move(*content);
  auto createdAt = ReadTimestamp(result, row, 2);
  if (!createdAt) return std::unexpected(createdAt.error());
  post.CreatedAt = *createdAt;
  auto title = ReadText(result, row, 3);
  if (!title) return std::unexpected(title.error());
  post.Title = std::move(*title);
  auto userId = ReadInt64(result, row, 4);
  if (!userId) return std::unexpected(userId.error());
  post.UserId = *userId;
  auto uuid = ReadText(result, row, 5);
  if (!uuid) return std::unexpected(uuid.error());
  post.Uuid = std::move(*uuid);
  return post;
}

platform::Result<std::vector<Post>> ScanPosts(const platform::pg::QueryResult& result) {
  std::vector<Post> posts;
  posts.reserve(static_cast<std::size_t>(result.rows()));
  for (int row = 0; row < result.rows(); ++row) {
    auto post = ScanPost(result, row);
    if (!post) return std::unexpected(post.error());
    posts.push_back(std::move(*post));
  }
  return posts;
}

// Takes the whole Result, so that a failed statement's error passes through before any row is
// looked at.
platform::Result<std::int64_t> CountOf(const platform::Result<platform::pg::QueryResult>& result) {
  if (!result) return std::unexpected(result.error());
  return SingleInt64(*result);
}

}  // namespace posts::detail
