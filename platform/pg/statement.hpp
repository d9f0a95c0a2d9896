#pragma once

#include <boost/container/small_vector.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace platform::pg {

// Whether runs that wait in line together with the same statements and parameters may all take the
// answer of one execution: for reads whose answer depends on nothing but the data and the parameters
// (not on the session, the clock or a sequence). The execution starts after every run it answers came.
enum class Sharing : bool { None, IdenticalRuns };

// A statement prepared by name, once per connection, the first time a connection runs it. Both texts are
// handed to libpq as C strings, so they must view null-terminated text: string literals.
// A statement with an empty name is not prepared but parsed afresh on every run.
struct Statement {
  std::string_view name;
  std::string_view sql;
  int parameters = 0;
  Sharing sharing = Sharing::None;
};

// Parameters of one run; the blog's statements have no more than fit in place.
using Parameters = boost::container::small_vector<std::optional<std::string>, 2>;

// One run of a statement with text parameters $1..$n; nullopt sends NULL.
struct Query {
  const Statement* statement = nullptr;
  Parameters parameters;
};

}  // namespace platform::pg
