#include "platform/markdown/markdown.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <array>
#include <memory>
#include <mutex>

namespace platform::markdown {

namespace {

struct FreeParser {
  void operator()(cmark_parser* parser) const noexcept { cmark_parser_free(parser); }
};
struct FreeNode {
  void operator()(cmark_node* node) const noexcept { cmark_node_free(node); }
};
struct FreeText {
  void operator()(char* text) const noexcept { cmark_get_default_mem_allocator()->free(text); }
};
using Parser = std::unique_ptr<cmark_parser, FreeParser>;
using Document = std::unique_ptr<cmark_node, FreeNode>;
using RenderedText = std::unique_ptr<char, FreeText>;

// Raw HTML and links such as javascript: stay as written instead of being left out.
constexpr int Options = CMARK_OPT_UNSAFE;

// GitHub's extensions of CommonMark, less its tag filter, which would disarm the author's own HTML.
constexpr std::array<const char*, 4> Extensions = {"table", "strikethrough", "autolink", "tasklist"};

// The library keeps its extensions in a registry of its own, filled once for the process.
void RegisterExtensions() {
  static std::once_flag registered;
  std::call_once(registered, cmark_gfm_core_extensions_ensure_registered);
}

Result<Parser> NewParser() {
  RegisterExtensions();
  Parser parser(cmark_parser_new(Options));
  for (const char* name : Extensions) {
    cmark_syntax_extension* extension = cmark_find_syntax_extension(name);
    if (extension == nullptr || cmark_parser_attach_syntax_extension(parser.get(), extension) == 0) {
      return Fail(std::string("Markdown: the extension ") + name + " is missing");
    }
  }
  return parser;
}

}  // namespace

Result<std::string> MarkdownToHtml(std::string_view markdown) {
  if (markdown.size() > LargestMarkdown) {
    return Fail("Markdown: the text is longer than " + std::to_string(LargestMarkdown) + " bytes");
  }
  auto parser = NewParser();
  if (!parser) return std::unexpected(parser.error());
  cmark_parser_feed(parser->get(), markdown.data(), markdown.size());
  Document document(cmark_parser_finish(parser->get()));
  RenderedText html(cmark_render_html(document.get(), Options, cmark_parser_get_syntax_extensions(parser->get())));
  return std::string(html.get());
}

}  // namespace platform::markdown
