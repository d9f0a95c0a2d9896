#pragma once

#include <cstdint>
#include <vector>

#include "platform/errors/error.hpp"
#include "platform/pg/query_result.hpp"
#include "posts/post.hpp"

// Reading query results into posts, shared by the two PostgreSQL readers.
namespace posts::detail {

// The error of a single-row query that found no row.
platform::Error NoRows();

// The first row's first column as a 64-bit integer.
platform::Result<std::int64_t> SingleInt64(const platform::pg::QueryResult& result);

// One row of the six post columns, in the order id, content, created_at, title, user_id, uuid. A column
// that cannot be read gives "can't scan into dest[N]: reason", N counting the columns from 0.
platform::Result<Post> ScanPost(const platform::pg::QueryResult& result, int row);

// Every row of the result; the first row that cannot be read fails the whole.
platform::Result<std::vector<Post>> ScanPosts(const platform::pg::QueryResult& result);

// The count of a "select count(*)", or the statement's error.
platform::Result<std::int64_t> CountOf(const platform::Result<platform::pg::QueryResult>& result);

}  // namespace posts::detail
