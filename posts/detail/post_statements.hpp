#pragma once

#include "platform/pg/statement.hpp"

// Every statement over the table posts. Those of the two PostgreSQL readers are prepared by name on
// every connection, and identical runs of them waiting together take the answer of one execution.
namespace posts::detail {

inline constexpr platform::pg::Statement PostByUUIDStatement{
    "post_by_uuid", "select id, content, created_at, title, user_id, uuid from posts where uuid = $1", 1,
    platform::pg::Sharing::IdenticalRuns};

inline constexpr platform::pg::Statement CountPostsStatement{"count_posts", "select count(*) from posts", 0,
                                                             platform::pg::Sharing::IdenticalRuns};

inline constexpr platform::pg::Statement PostsPageStatement{
    "posts_page",
    "select id, content, created_at, title, user_id, uuid from posts order by created_at desc offset $1 limit $2", 2,
    platform::pg::Sharing::IdenticalRuns};

// The listing's order, from its first post on.
inline constexpr platform::pg::Statement NewestPostsStatement{
    "newest_posts", "select id, content, created_at, title, user_id, uuid from posts order by created_at desc limit $1",
    1, platform::pg::Sharing::IdenticalRuns};

// Run once by a short-lived connection, so it is not prepared.
inline constexpr platform::pg::Statement InsertPostStatement{
    "", "insert into posts (content, created_at, title, user_id, uuid) values ($1, $2, $3, $4, $5)", 5};

}  // namespace posts::detail
