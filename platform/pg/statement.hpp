#pragma once

#include <boost/container/small_vector.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace platform::pg {

// A statement prepared by name, once per connection, the first time a connection runs it. Both texts are
// handed to libpq as C strings, so they must view null-terminated text: string literals.
// A statement with an empty name is not prepared but parsed afresh on every run.
struct Statement {
  std::string_view name;
  std::string_view sql;
  int parameters = 0;
};

// Parameters of one run; the blog's statements have no more than fit in place.
using Parameters = boost::container::small_vector<std::optional<std::string>, 2>;

// One run of a statement with text parameters $1..$n; nullopt sends NULL.
struct Query {
  const Statement* statement = nullptr;
  Parameters parameters;
};

}  // namespace platform::pg
