/*
 * Gathers the definitions of several files into one map, stopping at the first error, then runs a
 * template by handing that map to a new execution on each call.
 */
#include "platform/html/template_set.hpp"

#include "platform/html/detail/template_execution.hpp"
#include "platform/html/detail/template_parser.hpp"

namespace platform::html {

Result<TemplateSet> TemplateSet::Parse(std::span<const std::pair<std::string, std::string_view>> files) {
  TemplateSet set;
  for (const auto& [file, source] : files) {
    auto definitions = detail::TemplateParser(file, source).parse();
    if (!definitions) return Fail(definitions.error());
    for (auto& [name, definition] : *definitions) {
      // Looked up before the emplace, which moves the name and definition away; the error gives
      // the later definition's line and the earlier one's file.
      auto earlier = set.templates_.find(name);
      if (earlier != set.templates_.end()) {
        return Fail(file + ":" + std::to_string(definition.line) + ": template \"" + name +
                    "\" is already defined in " + earlier->second.file);
      }
      set.templates_.emplace(std::move(name), std::move(definition));
    }
  }
  return set;
}

Status TemplateSet::execute(const Sink& out, std::string_view name, const Value& data) const {
  return detail::TemplateExecution(templates_, out).run(name, data);
}

}  // namespace platform::html
