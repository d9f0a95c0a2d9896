/*
 * Walks a parsed template depth first and sends the output to a sink piece by piece. run finds a
 * template by name and gives its body to runNodes; runNode picks the handler by node type, and
 * runIf, runEach and include lead back to runNodes with other nodes, another value or a greater
 * depth. A failure in a handler or in the sink travels straight up and ends the run, so what was
 * written before it has already gone out.
 */
#include "platform/html/detail/template_execution.hpp"

#include <charconv>

#include "platform/html/detail/escaper.hpp"
#include "platform/text/html_escape.hpp"
#include "platform/url/escape.hpp"

namespace platform::html::detail {

namespace {

// Bounds the recursion of a template that includes itself. Starting from depth 0, the include at
// depth 63 still runs and the one at depth 64 fails.
constexpr int MaxIncludeDepth = 64;
// Bounds the work of one run: a template that includes itself twice would otherwise double its work at
// every level of nesting.
constexpr std::size_t MaxIncludesPerRun = 100'000;

void AppendEscaped(std::string& out, std::string_view text, Escaper escaper) {
  out.reserve(out.size() + text.size());  // escaping never shortens a text: one growth, not several
  if (escaper == Escaper::UrlQuery) {
    url::AppendQueryEscaped(out, text);
  } else {
    text::AppendTemplateHtmlEscaped(out, text);
  }
}

}  // namespace

// Takes the definition being run, so an error inside an included template names that template's
// own file.
std::unexpected<Error> TemplateExecution::failAt(const TemplateDefinition& in, int line,
                                                 const std::string& message) const {
  return Fail(in.file + ":" + std::to_string(line) + ": " + message);
}

Status TemplateExecution::run(std::string_view name, const Value& data, int depth) {
  auto found = templates_.find(name);
  // There is no source position to report for a name given by the caller; include checks its name
  // beforehand so that its error has one.
  if (found == templates_.end()) return Fail("no template named \"" + std::string(name) + "\"");
  return runNodes(found->second, found->second.body, data, depth);
}

Status TemplateExecution::runNodes(const TemplateDefinition& in, const TemplateNodes& nodes, const Value& dot,
                                   int depth) {
  for (const TemplateNode& node : nodes) {
    if (auto status = runNode(in, node, dot, depth); !status) return status;
  }
  return {};
}

Status TemplateExecution::runNode(const TemplateDefinition& in, const TemplateNode& node, const Value& dot, int depth) {
  // std::visit needs an overload for each node type, so a new type in the variant has to be
  // handled here before the code compiles.
  struct Dispatch {
    TemplateExecution& self;
    const TemplateDefinition& in;
    const Value& dot;
    int depth;
    Status operator()(const TextNode& n) const { return self.out_(n.text); }
    Status operator()(const InsertNode& n) const { return self.insert(in, n, dot); }
    Status operator()(const IfNode& n) const { return self.runIf(in, n, dot, depth); }
    Status operator()(const EachNode& n) const { return self.runEach(in, n, dot, depth); }
    Status operator()(const IncludeNode& n) const { return self.include(in, n, dot, depth); }
  };
  return std::visit(Dispatch{*this, in, dot, depth}, node.node);
}

// Follows the fields from dot one record at a time: ".Post.Title" goes to Post and from there to
// Title. "." has no fields and gives dot itself, not a copy.
Result<const Value*> TemplateExecution::resolve(const TemplateDefinition& in, int line, const ValuePath& path,
                                                const Value& dot) const {
  const Value* current = &dot;
  for (const std::string& field : path.fields) {
    if (current->record() == nullptr) {
      return failAt(in, line,
                    path.spelled + ": found " + std::string(current->kindName()) + " where a record with the field " +
                        field + " was expected");
    }
    current = current->field(field);
    if (current == nullptr) return failAt(in, line, path.spelled + ": no field " + field);
  }
  return current;
}

Status TemplateExecution::insert(const TemplateDefinition& in, const InsertNode& node, const Value& dot) {
  auto value = resolve(in, node.line, node.value, dot);
  if (!value) return Fail(value.error());
  // The buffer is shared by the runs on this thread and still holds the value inserted last.
  escaped_.clear();
  if (const std::string* text = (*value)->text()) {
    AppendEscaped(escaped_, *text, node.escaper);
  } else if (const TrustedHtml* html = (*value)->html()) {
    // Between tags the markup goes straight to the sink; elsewhere its quotes or tags could end
    // the surrounding value, so it is escaped like text.
    if (node.escaper == Escaper::ElementText) return out_(html->html);
    AppendEscaped(escaped_, html->html, node.escaper);
  } else if (const std::int64_t* number = (*value)->integer()) {
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so to_chars cannot run
    // out of room.
    char digits[24];
    auto written = std::to_chars(std::begin(digits), std::end(digits), *number);
    AppendEscaped(escaped_, std::string_view(digits, written.ptr), node.escaper);
  } else if (const bool* flag = (*value)->flag()) {
    escaped_ = *flag ? "true" : "false";
  } else {
    return failAt(in, node.line,
                  "cannot insert " + node.value.spelled + ": found " + std::string((*value)->kindName()));
  }
  // The sink reads from escaped_, so its status is kept aside and the buffer is replaced after the
  // call.
  Status written = out_(escaped_);
  constexpr std::size_t LargestKept = 64 * 1024;
  if (escaped_.capacity() > LargestKept) escaped_ = std::string();
  return written;
}

Status TemplateExecution::runIf(const TemplateDefinition& in, const IfNode& node, const Value& dot, int depth) {
  auto condition = resolve(in, node.line, node.condition, dot);
  if (!condition) return Fail(condition.error());
  // A missing else is an empty node list, which writes nothing and succeeds.
  return runNodes(in, (*condition)->truthy() ? node.then : node.otherwise, dot, depth);
}

Status TemplateExecution::runEach(const TemplateDefinition& in, const EachNode& node, const Value& dot, int depth) {
  auto value = resolve(in, node.line, node.list, dot);
  if (!value) return Fail(value.error());
  const Value::List* items = (*value)->list();
  if (items == nullptr) {
    return failAt(in, node.line,
                  "cannot loop over " + node.list.spelled + ": found " + std::string((*value)->kindName()));
  }
  if (items->empty()) return runNodes(in, node.otherwise, dot, depth);
  // In the body "." is the item, so the fields of the outer value are out of reach there; the else
  // branch above keeps the outer value.
  for (const Value& item : *items) {
    if (auto status = runNodes(in, node.body, item, depth); !status) return status;
  }
  return {};
}

Status TemplateExecution::include(const TemplateDefinition& in, const IncludeNode& node, const Value& dot, int depth) {
  if (depth >= MaxIncludeDepth) {
    return failAt(in, node.line, "includes nested more than " + std::to_string(MaxIncludeDepth) + " deep");
  }
  // Counts over the whole run, not along one chain: two includes in a loop over 1,000 items use up
  // 2,000. run does not reset the count, so one object stands for one run.
  if (++includes_ > MaxIncludesPerRun) {
    return failAt(in, node.line, "more than " + std::to_string(MaxIncludesPerRun) + " includes in one run");
  }
  auto data = resolve(in, node.line, node.data, dot);
  if (!data) return Fail(data.error());
  if (!templates_.contains(node.name)) return failAt(in, node.line, "no template named \"" + node.name + "\"");
  return run(node.name, **data, depth + 1);
}

}  // namespace platform::html::detail
