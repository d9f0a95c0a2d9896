#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/errors/error.hpp"
#include "platform/html/detail/html_context.hpp"
#include "platform/html/detail/template_node.hpp"

namespace platform::html::detail {

// Parses one template file into its named definitions, deciding the escaping of every insertion from
// the HTML around it. The syntax:
//
//   {{ define "name" }} ... {{ end }}   a named template; the file holds nothing else but blanks
//   {{ . }}  {{ .Title }}  {{ .Pages.Next }}   insert the data itself, or a field of it
//   {{ if .Flag }} ... {{ else }} ... {{ end }}   else is optional
//   {{ each .List }} ... {{ else }} ... {{ end }}   the body sees each item as "."; else: an empty list
//   {{ include "name" }}  {{ include "name" .Field }}   run another template with "." or a field
//   {{# a comment }}
//
// Errors name the file and the line: "templates/page.html:4: ...".
class TemplateParser {
 public:
  TemplateParser(std::string_view file, std::string_view source) : file_(file), rest_(source) {}

  Result<std::vector<std::pair<std::string, TemplateDefinition>>> parse();

 private:
  enum class TokenKind { Text, Action, EndOfFile };
  struct Token {
    TokenKind kind;
    std::string_view content;
    int line;
  };
  enum class Terminator { End, Else, EndOfFile };
  struct Action {
    std::string_view keyword;
    std::vector<std::string_view> arguments;
  };

  Result<Token> nextToken();
  Result<Action> splitAction(std::string_view content, int line) const;
  Result<std::pair<std::string, TemplateDefinition>> parseDefine(const Action& action, int line);
  Result<Terminator> parseBlock(TemplateNodes& out, HtmlContext& context, int depth);
  Status parseAction(const Action& action, int line, TemplateNodes& out, HtmlContext& context, int depth);
  Status parseInsert(const Action& action, int line, TemplateNodes& out, const HtmlContext& context);
  Status parseIf(const Action& action, int line, TemplateNodes& out, HtmlContext& context, int depth);
  Status parseEach(const Action& action, int line, TemplateNodes& out, HtmlContext& context, int depth);
  Status parseInclude(const Action& action, int line, TemplateNodes& out, const HtmlContext& context);
  Result<HtmlContext> parseElse(std::string_view keyword, int line, Terminator ended, TemplateNodes& otherwise,
                                const HtmlContext& start, int depth);
  Result<ValuePath> parsePath(std::string_view spelled, int line) const;
  Result<std::string> parseName(std::string_view quoted, int line) const;
  std::unexpected<Error> failAt(int line, const std::string& message) const;

  std::string file_;
  std::string_view rest_;
  int line_ = 1;
  int terminatorLine_ = 0;
};

}  // namespace platform::html::detail
