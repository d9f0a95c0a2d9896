#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/errors/error.hpp"
#include "platform/html/detail/template_node.hpp"
#include "platform/html/value.hpp"

namespace platform::html::detail {

// One run of a template over its data: walks the parsed nodes and writes text and escaped values to
// the sink as it goes.
class TemplateExecution {
 public:
  using Templates = std::map<std::string, TemplateDefinition, std::less<>>;
  using Sink = std::function<Status(std::string_view)>;

  TemplateExecution(const Templates& templates, const Sink& out)
      : templates_(templates), out_(out), escaped_(EscapeBuffer()) {}

  Status run(std::string_view name, const Value& data, int depth = 0);

 private:
  // Filled and handed to the sink within one insert, so one buffer serves every run on the thread.
  static std::string& EscapeBuffer() {
    thread_local std::string buffer;
    return buffer;
  }

  Status runNodes(const TemplateDefinition& in, const TemplateNodes& nodes, const Value& dot, int depth);
  Status runNode(const TemplateDefinition& in, const TemplateNode& node, const Value& dot, int depth);
  Status insert(const TemplateDefinition& in, const InsertNode& node, const Value& dot);
  Status runIf(const TemplateDefinition& in, const IfNode& node, const Value& dot, int depth);
  Status runEach(const TemplateDefinition& in, const EachNode& node, const Value& dot, int depth);
  Status include(const TemplateDefinition& in, const IncludeNode& node, const Value& dot, int depth);
  Result<const Value*> resolve(const TemplateDefinition& in, int line, const ValuePath& path, const Value& dot) const;
  std::unexpected<Error> failAt(const TemplateDefinition& in, int line, const std::string& message) const;

  const Templates& templates_;
  const Sink& out_;
  std::string& escaped_;  // the thread's buffer for an inserted value, reused from run to run
  std::size_t includes_ = 0;
};

}  // namespace platform::html::detail
