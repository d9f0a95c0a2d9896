/*
 * Builds template data and answers questions about it through one variant, whose active
 * alternative is the value's kind. The factories pick the alternative, with() edits a record in
 * place, and truthy() and kindName() need an entry for each alternative.
 */
#include "platform/html/value.hpp"

#include <algorithm>
#include <utility>

namespace platform::html {

Value Value::Text(std::string text) { return Value(Storage(std::move(text))); }
Value Value::Html(TrustedHtml html) { return Value(Storage(std::move(html))); }
Value Value::Integer(std::int64_t number) { return Value(Storage(number)); }
Value Value::Flag(bool flag) { return Value(Storage(flag)); }
Value Value::ListOf(List items) { return Value(Storage(std::move(items))); }
Value Value::RecordOf() { return Value(Storage(Record{})); }

Value& Value::with(std::string name, Value value) {
  if (!std::holds_alternative<Record>(value_)) value_ = Record{};
  auto& fields = std::get<Record>(value_);
  auto found = std::ranges::find(fields, name, &Field::name);
  if (found != fields.end()) {
    // A replaced field keeps its position, which matters because two records are equal only when
    // their fields come in the same order.
    found->value = std::move(value);
  } else {
    fields.push_back(Field{std::move(name), std::move(value)});
  }
  return *this;
}

// The result points into the record's vector, so a later with() that adds a field may leave it
// dangling.
const Value* Value::field(std::string_view name) const noexcept {
  const Record* fields = record();
  if (fields == nullptr) return nullptr;
  auto found = std::ranges::find(*fields, name, &Field::name);
  return found == fields->end() ? nullptr : &found->value;
}

bool Value::truthy() const noexcept {
  struct Truth {
    bool operator()(const std::string& s) const { return !s.empty(); }
    bool operator()(const TrustedHtml& h) const { return !h.html.empty(); }
    bool operator()(std::int64_t n) const { return n != 0; }
    bool operator()(bool b) const { return b; }
    bool operator()(const List& l) const { return !l.empty(); }
    bool operator()(const Record&) const { return true; }
  };
  return std::visit(Truth{}, value_);
}

std::string_view Value::kindName() const noexcept {
  // Indexed by the variant's position, so the order must match Storage: an integer has index 2.
  static constexpr std::string_view Names[] = {"text", "trusted HTML", "an integer", "a flag", "a list", "a record"};
  return Names[value_.index()];
}

}  // namespace platform::html
