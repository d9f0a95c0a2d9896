/*
 * Adds one post between BEGIN and COMMIT on the caller's connection. No ROLLBACK is sent, so after
 * a failure the connection should be closed, not used again.
 */
#include "posts/post_insert.hpp"

#include "posts/detail/post_statements.hpp"

namespace posts {

platform::Status InsertPost(platform::pg::Connection& connection, const NewPost& post) {
  if (auto begun = connection.exec("BEGIN"); !begun) return std::unexpected(begun.error());
  // The values follow $1 to $5 in the order of the statement's column list.
  auto inserted = connection.exec(detail::InsertPostStatement.sql,
                                  {post.Content, post.CreatedAt, post.Title, std::to_string(post.UserId), post.Uuid});
  if (!inserted) return std::unexpected(inserted.error());
  if (auto committed = connection.exec("COMMIT"); !committed) return std::unexpected(committed.error());
  return {};
}

}  // namespace posts
