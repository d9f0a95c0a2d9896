#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/html/trusted_html.hpp"

namespace platform::html {

// The data handed to a template: text, trusted HTML, an integer, a flag, a list of values, or a record
// of named fields.
class Value {
 public:
  struct Field;
  using List = std::vector<Value>;
  using Record = std::vector<Field>;

  // Text; escaped for the place where the template inserts it.
  static Value Text(std::string text);
  // Markup inserted unchanged into element text.
  static Value Html(TrustedHtml html);
  static Value Integer(std::int64_t number);
  static Value Flag(bool flag);
  static Value ListOf(List items);
  // RecordOf({{"Name", value}, ...}): the fields are moved into the record, where a list of them in
  // braces (std::initializer_list) could only be copied.
  template <std::size_t N>
  static Value RecordOf(Field (&&fields)[N]);
  // A record without fields.
  static Value RecordOf();

  // Adds (or replaces) a field of a record; a value of another kind becomes an empty record first.
  Value& with(std::string name, Value value);

  const std::string* text() const noexcept { return std::get_if<std::string>(&value_); }
  const TrustedHtml* html() const noexcept { return std::get_if<TrustedHtml>(&value_); }
  const std::int64_t* integer() const noexcept { return std::get_if<std::int64_t>(&value_); }
  const bool* flag() const noexcept { return std::get_if<bool>(&value_); }
  const List* list() const noexcept { return std::get_if<List>(&value_); }
  const Record* record() const noexcept { return std::get_if<Record>(&value_); }

  // The record's field of that name; nullptr when there is none or this is no record.
  const Value* field(std::string_view name) const noexcept;

  // Empty text, empty HTML, zero, false and an empty list are false; everything else is true.
  bool truthy() const noexcept;

  // "text", "trusted HTML", "an integer", "a flag", "a list" or "a record", for error messages.
  std::string_view kindName() const noexcept;

  friend bool operator==(const Value&, const Value&) = default;

 private:
  using Storage = std::variant<std::string, TrustedHtml, std::int64_t, bool, List, Record>;
  // Defined below Field: a vector of Fields can be moved only once Field is complete.
  explicit Value(Storage value);

  Storage value_;
};

struct Value::Field {
  std::string name;
  Value value;

  friend bool operator==(const Field&, const Field&) = default;
};

inline Value::Value(Storage value) : value_(std::move(value)) {}

template <std::size_t N>
Value Value::RecordOf(Field (&&fields)[N]) {
  Record record;
  record.reserve(N);
  for (Field& field : fields) record.push_back(std::move(field));
  return Value(Storage(std::move(record)));
}

}  // namespace platform::html
