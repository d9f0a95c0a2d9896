// Templates that do not parse, and the file and line their errors name.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/html/template_set.hpp"

namespace {

using platform::html::TemplateSet;

using Files = std::vector<std::pair<std::string, std::string_view>>;

// Gives the error message, or the word "parsed" on success, so callers can compare one string
// either way.
std::string ParseError(const Files& files) {
  auto set = TemplateSet::Parse(files);
  return set ? "parsed" : set.error().message();
}

TEST(TemplateSyntax, ErrorsNameFileAndLine) {
  struct Case {
    const char* source;
    const char* error;
  } cases[] = {
      {"hello", "a.html:1: text outside any {{ define }}"},
      {"\n\n{{ .X }}", "a.html:3: {{ .X }} outside any {{ define }}"},
      {"{{ define \"a\" }}x", "a.html:1: {{ define \"a\" }} without its {{ end }}"},
      {"{{ define \"a\" }}\n{{ if .X }}\n{{ end }}", "a.html:1: {{ define \"a\" }} without its {{ end }}"},
      {"{{ define \"a\" }}\n{{ each .X }}{{ else }}", "a.html:2: {{ each }} without its {{ end }}"},
      {"{{ define \"a\" }}\n\n{{ .X", "a.html:3: \"{{\" without its \"}}\""},
      {"{{ define \"a\" }}{{ }}{{ end }}", "a.html:1: empty action"},
      {"{{ define \"a\" }}\n{{ frob .X }}{{ end }}", "a.html:2: unknown action \"frob\""},
      {"{{ define \"a\" }}\n{{ else }}{{ end }}", "a.html:2: {{ else }} outside any {{ if }} or {{ each }}"},
      {"{{ define \"a\" }}{{ if .X }}{{ else }}\n{{ else }}{{ end }}{{ end }}", "a.html:2: a second {{ else }}"},
      {"{{ define \"a\" }}{{ .a..b }}{{ end }}", "a.html:1: bad value \".a..b\""},
      {"{{ define \"a\" }}{{ .1x }}{{ end }}", "a.html:1: bad value \".1x\""},
      {"{{ define \"a\" }}{{ if X }}{{ end }}{{ end }}", "a.html:1: expected a value such as"},
      {"{{ define \"a\" }}{{ if }}{{ end }}{{ end }}", "a.html:1: {{ if }} takes one value"},
      {"{{ define \"a\" }}{{ .X .Y }}{{ end }}", "a.html:1: an insertion takes one value"},
      {"{{ define \"a\" }}{{ end .X }}", "a.html:1: {{ end }} takes nothing"},
      {"{{ define a }}{{ end }}", "a.html:1: expected a template name in quotes"},
      {"{{ define \"a }}{{ end }}", "a.html:1: unterminated quoted name"},
      {"{{ define \"a\" }}{{ define \"b\" }}{{ end }}{{ end }}", "a.html:1: {{ define }} inside another template"},
      {"{{ define \"a\" }}{{ end }}\n{{ define \"a\" }}{{ end }}", "a.html:2: template \"a\" defined twice"},
      {"{{ define \"a\" }}\n<p\n{{ end }}",
       "a.html:3: template \"a\" ends in a tag, outside any attribute, not in element text"},
      {"{{ define \"a\" }}<a {{ if .X }}title=\"x{{ end }}\">{{ end }}",
       "a.html:1: the branches of this {{ if }} end in different places: the value of the attribute title and a "
       "tag, outside any attribute"},
      {"{{ define \"a\" }}{{ each .L }}<p{{ end }}>{{ end }}",
       "a.html:1: this {{ each }} starts in element text but may end in a tag name"},
      {"{{ define \"a\" }}{{ each .L }}{{ else }}<!--{{ end }}-->{{ end }}",
       "a.html:1: this {{ each }} starts in element text but may end in a comment"},
      {"{{ define \"a\" }}<a title=\"{{ include \"b\" }}\">{{ end }}",
       "a.html:1: cannot include \"b\" in the value of the attribute title, only in element text"},
      {"{{ define \"a\" }}{{ include }}{{ end }}", "a.html:1: {{ include }} takes a quoted name"},
  };
  // The table also holds the rule that every path must meet in the same place. An if that opens
  // title="x only when true leaves two possible contexts, so the escaping of later values could
  // not be settled. A loop may run zero or many times, so its body, and its else branch, must end
  // where the loop began.
  for (const auto& c : cases) {
    std::string message = ParseError({{"a.html", c.source}});
    // Comparing only the beginning lets a case leave out the tail of a long message, as "expected
    // a value such as" does.
    EXPECT_TRUE(message.starts_with(c.error)) << c.source << "\n" << message;
  }
}

TEST(TemplateSyntax, CommentsBlanksAndNesting) {
  // Comments and blanks may stand outside a define, unlike text. A single "}" does not end a
  // comment; only "}}" does.
  Files files{
      {"a.html",
       "{{# file \"a\" }}\n  {{ define \"a\" }}{{# } }}{{ if .X }}{{ each .L }}x{{ end }}{{ end }}{{ end }}\n\n"}};
  EXPECT_EQ(ParseError(files), "parsed");
  std::string deep = "{{ define \"a\" }}";
  // None of these 200 ifs is closed, yet the error must be about nesting: the limit has to strike
  // on the way in, before the missing ends are noticed.
  for (int i = 0; i < 200; ++i) deep += "{{ if . }}";
  EXPECT_NE(ParseError({{"a.html", deep}}).find("nested more than"), std::string::npos);
}

TEST(TemplateSyntax, NameDefinedInTwoFiles) {
  Files files{{"a.html", "{{ define \"x\" }}{{ end }}"}, {"b.html", "\n{{ define \"x\" }}{{ end }}"}};
  EXPECT_EQ(ParseError(files), "b.html:2: template \"x\" is already defined in a.html");
}

}  // namespace
