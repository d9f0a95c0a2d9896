/*
 * Turns template source into named trees of nodes by recursive descent. nextToken cuts the source
 * into literal text and actions, splitAction breaks an action into words, and parse collects the
 * definitions. Inside a definition parseBlock feeds the literal text to an HtmlContext and passes
 * actions to parseAction, whose if and each handlers come back to parseBlock for their branches.
 * The escaper of an insertion is fixed during this pass, so text and actions must be handled in
 * source order and branches must agree on where they end.
 */
#include "platform/html/detail/template_parser.hpp"

#include <algorithm>

#include "platform/text/ascii.hpp"

namespace platform::html::detail {

namespace {

// Bounds the recursion of parseBlock. The body of a define is depth 1, so 99 nested if or each
// actions fit inside it and the hundredth is refused.
constexpr int MaxNesting = 100;

using text::IsAsciiWhitespace;

bool AllBlank(std::string_view text) { return std::ranges::all_of(text, IsAsciiWhitespace); }

// Accepts "_a1" but not "1a". The test for an empty word comes first because front() needs a
// character.
bool IsIdentifier(std::string_view word) {
  auto letter = [](char c) { return text::IsLetter(c) || c == '_'; };
  return !word.empty() && letter(word.front()) &&
         std::ranges::all_of(word, [&](char c) { return letter(c) || text::IsDigit(c); });
}

int CountLines(std::string_view text) { return static_cast<int>(std::ranges::count(text, '\n')); }

// Joins the text to a text node just before it. That happens around comments, which leave no node:
// "a{{# x }}b" becomes the single text "ab".
void AppendText(TemplateNodes& out, std::string_view text) {
  if (text.empty()) return;
  if (!out.empty()) {
    if (auto* last = std::get_if<TextNode>(&out.back().node)) {
      last->text.append(text);
      return;
    }
  }
  out.push_back({TextNode{std::string(text)}});
}

}  // namespace

std::unexpected<Error> TemplateParser::failAt(int line, const std::string& message) const {
  return Fail(file_ + ":" + std::to_string(line) + ": " + message);
}

// Takes the next token off the front of rest_. Its content is a view into the source, not a copy,
// and its line is the one where the token starts, while line_ moves on past the newlines inside
// it.
Result<TemplateParser::Token> TemplateParser::nextToken() {
  if (rest_.empty()) return Token{TokenKind::EndOfFile, {}, line_};
  const int line = line_;
  std::size_t open = rest_.find("{{");
  if (open != 0) {
    // With no further "{{", open is npos and substr takes the whole remainder as text.
    std::string_view text = rest_.substr(0, open);
    rest_.remove_prefix(text.size());
    line_ += CountLines(text);
    return Token{TokenKind::Text, text, line};
  }
  // The search starts after the opening braces, so "{{}}" yields an empty action, which
  // splitAction rejects. The first "}}" ends the action even within a quoted name.
  std::size_t close = rest_.find("}}", 2);
  if (close == std::string_view::npos) return failAt(line, "\"{{\" without its \"}}\"");
  std::string_view action = rest_.substr(2, close - 2);
  rest_.remove_prefix(close + 2);
  line_ += CountLines(action);
  return Token{TokenKind::Action, action, line};
}

Result<TemplateParser::Action> TemplateParser::splitAction(std::string_view content, int line) const {
  Action action;
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < content.size() && IsAsciiWhitespace(content[i])) ++i;
  if (content.substr(i).starts_with('#')) return Action{"#", {}};  // a comment, whatever it holds
  while (true) {
    while (i < content.size() && IsAsciiWhitespace(content[i])) ++i;
    if (i == content.size()) break;
    std::size_t start = i;
    // A quoted word may contain blanks and keeps its quotes, which parseName checks later: include
    // "post list" .Posts gives the keyword include and the arguments "post list", quotes included,
    // and .Posts.
    if (content[i] == '"') {
      std::size_t closing = content.find('"', i + 1);
      if (closing == std::string_view::npos) return failAt(line, "unterminated quoted name");
      i = closing + 1;
    } else {
      while (i < content.size() && !IsAsciiWhitespace(content[i])) ++i;
    }
    words.push_back(content.substr(start, i - start));
  }
  if (words.empty()) return failAt(line, "empty action \"{{}}\"");
  action.keyword = words.front();
  action.arguments.assign(words.begin() + 1, words.end());
  return action;
}

// Splits a value at its dots: ".Post.Title" first yields Post, then Title, and stops when the name
// fills the whole rest. ".." and ".A." fail because they leave an empty name, which is no
// identifier.
Result<ValuePath> TemplateParser::parsePath(std::string_view spelled, int line) const {
  ValuePath path{{}, std::string(spelled)};
  if (spelled == ".") return path;
  if (!spelled.starts_with('.'))
    return failAt(line, "expected a value such as \".\" or \".Name\", found \"" + path.spelled + "\"");
  std::string_view rest = spelled.substr(1);
  while (true) {
    std::string_view name = rest.substr(0, rest.find('.'));
    if (!IsIdentifier(name)) return failAt(line, "bad value \"" + path.spelled + "\"");
    path.fields.emplace_back(name);
    if (name.size() == rest.size()) return path;
    // The name was shorter than the rest, so a dot follows it and the extra 1 stays within bounds.
    rest.remove_prefix(name.size() + 1);
  }
}

Result<std::string> TemplateParser::parseName(std::string_view quoted, int line) const {
  // Three characters are the two quotes and at least one between them, so an empty name is
  // refused.
  if (quoted.size() < 3 || !quoted.starts_with('"') || !quoted.ends_with('"')) {
    return failAt(line, "expected a template name in quotes, found " + std::string(quoted));
  }
  return std::string(quoted.substr(1, quoted.size() - 2));
}

Result<std::vector<std::pair<std::string, TemplateDefinition>>> TemplateParser::parse() {
  std::vector<std::pair<std::string, TemplateDefinition>> definitions;
  while (true) {
    auto token = nextToken();
    if (!token) return Fail(token.error());
    if (token->kind == TokenKind::EndOfFile) return definitions;
    if (token->kind == TokenKind::Text) {
      // Blank text between definitions is dropped, which lets them be separated by empty lines.
      if (!AllBlank(token->content)) return failAt(token->line, "text outside any {{ define }}");
      continue;
    }
    auto action = splitAction(token->content, token->line);
    if (!action) return Fail(action.error());
    if (action->keyword.starts_with('#')) continue;
    if (action->keyword != "define") {
      return failAt(token->line, "{{ " + std::string(action->keyword) + " }} outside any {{ define }}");
    }
    auto definition = parseDefine(*action, token->line);
    if (!definition) return Fail(definition.error());
    // Looks at the definitions of this source alone; the error points at the second of the two.
    bool twice = std::ranges::any_of(definitions, [&](const auto& d) { return d.first == definition->first; });
    if (twice) return failAt(token->line, "template \"" + definition->first + "\" defined twice");
    definitions.push_back(std::move(*definition));
  }
}

Result<std::pair<std::string, TemplateDefinition>> TemplateParser::parseDefine(const Action& action, int line) {
  if (action.arguments.size() != 1) return failAt(line, "{{ define }} takes one quoted name");
  auto name = parseName(action.arguments.front(), line);
  if (!name) return Fail(name.error());
  TemplateDefinition definition{file_, line, {}};
  // A body starts in element text and has to end there. Since parseInclude accepts an include in
  // element text alone, the included template cannot shift the context in which the text after it
  // was parsed.
  HtmlContext context;
  auto ended = parseBlock(definition.body, context, 1);
  if (!ended) return Fail(ended.error());
  if (*ended == Terminator::Else) return failAt(terminatorLine_, "{{ else }} outside any {{ if }} or {{ each }}");
  // Reported at the line of the define, since the end of the source says nothing about which
  // action was left open.
  if (*ended == Terminator::EndOfFile) return failAt(line, "{{ define \"" + *name + "\" }} without its {{ end }}");
  if (!context.inElementText()) {
    return failAt(terminatorLine_,
                  "template \"" + *name + "\" ends in " + context.describe() + ", not in element text");
  }
  return std::pair{std::move(*name), std::move(definition)};
}

// Appends nodes to out and moves context along until an end, an else or the end of the source; the
// caller judges whether that terminator fits. terminatorLine_ is set for end and else and
// overwritten by nested blocks, so it has to be used right after the call.
Result<TemplateParser::Terminator> TemplateParser::parseBlock(TemplateNodes& out, HtmlContext& context, int depth) {
  if (depth > MaxNesting) return failAt(line_, "actions nested more than " + std::to_string(MaxNesting) + " deep");
  while (true) {
    auto token = nextToken();
    if (!token) return Fail(token.error());
    if (token->kind == TokenKind::EndOfFile) return Terminator::EndOfFile;
    if (token->kind == TokenKind::Text) {
      // The next action depends on this step: after <a title=" the context stands in a quoted
      // attribute value, and an insertion there gets the escaper for it.
      context.advance(token->content);
      AppendText(out, token->content);
      continue;
    }
    auto action = splitAction(token->content, token->line);
    if (!action) return Fail(action.error());
    if (action->keyword == "end" || action->keyword == "else") {
      if (!action->arguments.empty())
        return failAt(token->line, "{{ " + std::string(action->keyword) + " }} takes nothing");
      terminatorLine_ = token->line;
      return action->keyword == "end" ? Terminator::End : Terminator::Else;
    }
    auto parsed = parseAction(*action, token->line, out, context, depth);
    if (!parsed) return Fail(parsed.error());
  }
}

Status TemplateParser::parseAction(const Action& action, int line, TemplateNodes& out, HtmlContext& context,
                                   int depth) {
  std::string_view keyword = action.keyword;
  if (keyword.starts_with('#')) return {};
  // An insertion has no keyword; the leading dot of its value marks it. end and else do not get
  // here, because parseBlock takes them first.
  if (keyword.starts_with('.')) return parseInsert(action, line, out, context);
  if (keyword == "if") return parseIf(action, line, out, context, depth);
  if (keyword == "each") return parseEach(action, line, out, context, depth);
  if (keyword == "include") return parseInclude(action, line, out, context);
  if (keyword == "define") return failAt(line, "{{ define }} inside another template");
  return failAt(line, "unknown action \"" + std::string(keyword) + "\"");
}

Status TemplateParser::parseInsert(const Action& action, int line, TemplateNodes& out, const HtmlContext& context) {
  if (!action.arguments.empty()) return failAt(line, "an insertion takes one value");
  auto path = parsePath(action.keyword, line);
  if (!path) return Fail(path.error());
  // Settled while parsing and stored in the node, so a forbidden place fails the parse whatever
  // the data would be. The context itself does not move over an insertion.
  auto escaper = context.insertion();
  if (!escaper) return failAt(line, "cannot insert " + path->spelled + " " + escaper.error());
  out.push_back({InsertNode{std::move(*path), *escaper, line}});
  return {};
}

// Reads the optional else branch after a body ended; gives the context in which that branch ends.
Result<HtmlContext> TemplateParser::parseElse(std::string_view keyword, int line, Terminator ended,
                                              TemplateNodes& otherwise, const HtmlContext& start, int depth) {
  const std::string opened = "{{ " + std::string(keyword) + " }}";
  if (ended == Terminator::EndOfFile) return failAt(line, opened + " without its {{ end }}");
  // The else branch starts where the opening action stood, not where the first body ended. Without
  // an else this start is also the result, as if an empty branch had been read.
  HtmlContext context = start;
  if (ended == Terminator::End) return context;
  auto elseEnded = parseBlock(otherwise, context, depth + 1);
  if (!elseEnded) return Fail(elseEnded.error());
  if (*elseEnded == Terminator::Else) return failAt(terminatorLine_, "a second {{ else }} in one " + opened);
  if (*elseEnded == Terminator::EndOfFile) return failAt(line, opened + " without its {{ end }}");
  return context;
}

Status TemplateParser::parseIf(const Action& action, int line, TemplateNodes& out, HtmlContext& context, int depth) {
  if (action.arguments.size() != 1) return failAt(line, "{{ if }} takes one value");
  auto condition = parsePath(action.arguments.front(), line);
  if (!condition) return Fail(condition.error());
  IfNode node{std::move(*condition), {}, {}, line};
  // The branch works on a copy, so that the else branch can still start from the untouched
  // context.
  HtmlContext thenContext = context;
  auto ended = parseBlock(node.then, thenContext, depth + 1);
  if (!ended) return Fail(ended.error());
  auto elseContext = parseElse("if", line, *ended, node.otherwise, context, depth);
  if (!elseContext) return Fail(elseContext.error());
  // Compares the full contexts, not their descriptions: branches ending in "<b" and "<i" are both
  // in a tag name, yet differ. Without an else the body has to end where it began, because it may
  // be skipped.
  if (thenContext != *elseContext) {
    return failAt(line, "the branches of this {{ if }} end in different places: " + thenContext.describe() + " and " +
                            elseContext->describe());
  }
  // Both branches ended alike, so the text after the if continues from either one's context.
  context = thenContext;
  out.push_back({std::move(node)});
  return {};
}

Status TemplateParser::parseEach(const Action& action, int line, TemplateNodes& out, HtmlContext& context, int depth) {
  if (action.arguments.size() != 1) return failAt(line, "{{ each }} takes one value");
  auto list = parsePath(action.arguments.front(), line);
  if (!list) return Fail(list.error());
  EachNode node{std::move(*list), {}, {}, line};
  HtmlContext bodyContext = context;
  auto ended = parseBlock(node.body, bodyContext, depth + 1);
  if (!ended) return Fail(ended.error());
  // The else branch stands in for the body when the list is empty, so it is held to the same rule
  // as the body.
  auto elseContext = parseElse("each", line, *ended, node.otherwise, context, depth);
  if (!elseContext) return Fail(elseContext.error());
  // The body may run any number of times, so it must end where it started.
  if (bodyContext != context || *elseContext != context) {
    const HtmlContext& moved = bodyContext != context ? bodyContext : *elseContext;
    return failAt(line, "this {{ each }} starts in " + context.describe() + " but may end in " + moved.describe());
  }
  out.push_back({std::move(node)});
  return {};
}

Status TemplateParser::parseInclude(const Action& action, int line, TemplateNodes& out, const HtmlContext& context) {
  if (action.arguments.empty() || action.arguments.size() > 2) {
    return failAt(line, "{{ include }} takes a quoted name and optionally a value");
  }
  auto name = parseName(action.arguments[0], line);
  if (!name) return Fail(name.error());
  // Without a second argument the included template gets the current value, as if "." had been
  // written.
  auto data = parsePath(action.arguments.size() == 2 ? action.arguments[1] : ".", line);
  if (!data) return Fail(data.error());
  if (!context.inElementText()) {
    return failAt(line, "cannot include \"" + *name + "\" in " + context.describe() + ", only in element text");
  }
  // The name is not looked up here but when the include runs, so a template may include one that
  // is defined after it.
  out.push_back({IncludeNode{std::move(*name), std::move(*data), line}});
  return {};
}

}  // namespace platform::html::detail
