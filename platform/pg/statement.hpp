#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::pg {

// A statement prepared by name, once per connection, the first time a connection runs it. Both texts are
// handed to libpq as C strings, so they must view null-terminated text: string literals.
// A statement with an empty name is not prepared but parsed afresh on every run.
struct Statement {
  std::string_view name;
  std::string_view sql;
  int parameters = 0;
};

// One run of a statement with text parameters $1..$n; nullopt sends NULL.
struct Query {
  const Statement* statement = nullptr;
  std::vector<std::optional<std::string>> parameters;
};

}  // namespace platform::pg
