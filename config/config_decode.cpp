/*
 * Decodes TOML text into a Configuration. The parsed document is indexed by lower-case key, then
 * each known field is looked up and converted into a record that already holds the defaults. Type
 * errors are collected along the way and joined at the end, while a syntax error stops at once.
 * Keys that match no field are ignored.
 */
#include "config/config_decode.hpp"

#include <toml++/toml.h>

#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "platform/text/ascii.hpp"

namespace config {

namespace {

using Fields = std::map<std::string, const toml::node*>;

std::string_view TypeName(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a float";
    case toml::node_type::boolean: return "a boolean";
    case toml::node_type::array: return "an array";
    case toml::node_type::table: return "a table";
    case toml::node_type::date: return "a date";
    case toml::node_type::time: return "a time";
    case toml::node_type::date_time: return "a date-time";
    default: return "nothing";
  }
}

// The shortest text that reads back as the same double, in plain decimal notation.
std::string FloatText(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Tiny values need room as well: 5e-324 takes 326 characters in fixed notation.
  std::array<char, 400> buffer{};  // the largest double needs 309 digits before the point
  auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  return std::string(buffer.data(), written.ptr);
}

// The map points into the document instead of copying nodes. When keys differ only in letter case,
// the one visited last wins.
Fields FieldsByLowerCaseKey(const toml::table& document) {
  Fields fields;
  for (const auto& [key, node] : document) fields[platform::text::ToLower(key.str())] = &node;
  return fields;
}

// Holds pointers into the table it was built from, so that table must outlive it and stay
// unchanged.
class Decoder {
 public:
  explicit Decoder(const toml::table& document) : fields_(FieldsByLowerCaseKey(document)) {}

  // Accepts scalars of other types and writes them as text: 9001 becomes "9001" and true becomes
  // "1". Dates, times, arrays and tables are errors. An absent key leaves the target at its
  // default.
  void text(std::string_view name, std::string& target) {
    const toml::node* node = find(name);
    if (node == nullptr) return;
    if (auto value = node->value_exact<std::string>())
      target = *value;
    else if (auto integer = node->value_exact<std::int64_t>())
      target = std::to_string(*integer);
    else if (auto real = node->value_exact<double>())
      target = FloatText(*real);
    else if (auto boolean = node->value_exact<bool>())
      target = *boolean ? "1" : "0";
    else
      failed(name, "a text", *node);
  }

  // Stricter than text(): value_exact converts nothing, so 15.0 and "15" are both refused for
  // ExitWait.
  void integer(std::string_view name, std::int64_t& target) {
    const toml::node* node = find(name);
    if (node == nullptr) return;
    if (auto value = node->value_exact<std::int64_t>())
      target = *value;
    else
      failed(name, "an integer", *node);
  }

  // Call it after the last field, since it reports only the failures recorded so far. Two bad
  // fields give one message, with "; " between them.
  platform::Status status() const {
    if (errors_.empty()) return {};
    std::string message = "cannot decode config: ";
    for (std::size_t i = 0; i < errors_.size(); ++i) message += (i == 0 ? "" : "; ") + errors_[i];
    return platform::Fail(message);
  }

 private:
  // Lowers the name just as the index lowered its keys; both sides must use the same folding or
  // lookups miss.
  const toml::node* find(std::string_view name) const {
    auto found = fields_.find(platform::text::ToLower(name));
    return found == fields_.end() ? nullptr : found->second;
  }

  // Records the failure and returns, so that the fields after it are still checked.
  void failed(std::string_view name, std::string_view expected, const toml::node& node) {
    errors_.push_back("field " + std::string(name) + " expects " + std::string(expected) + ", got " +
                      std::string(TypeName(node)));
  }

  Fields fields_;
  std::vector<std::string> errors_;
};

std::string ParseErrorText(const toml::parse_error& error) {
  const auto& where = error.source().begin;
  return "While parsing config: toml: line " + std::to_string(where.line) + ", column " + std::to_string(where.column) +
         ": " + std::string(error.description());
}

}  // namespace

platform::Result<Configuration> DecodeConfig(std::string_view toml) {
  // Declared outside the try block because the decoder's pointers refer to it until the function
  // ends.
  toml::table document;
  try {
    document = toml::parse(toml);
  } catch (const toml::parse_error& error) {
    return platform::Fail(ParseErrorText(error));
  }
  Configuration config;
  Decoder decoder(document);
  decoder.text("ListenAddr", config.ListenAddr);
  decoder.integer("ExitWait", config.ExitWait);
  decoder.text("DBType", config.DBType);
  decoder.text("DBConnect", config.DBConnect);
  decoder.text("LogLevel", config.LogLevel);
  decoder.text("Files", config.Files);
  // One failed field rejects the whole record, including the fields that were already set.
  if (auto decoded = decoder.status(); !decoded) return std::unexpected(decoded.error());
  return config;
}

}  // namespace config
