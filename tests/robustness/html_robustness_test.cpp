// Broken template sources, and any data, for the template engine; broken markup for the prefix cutter.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/html/html_prefix.hpp"
#include "platform/html/template_set.hpp"
#include "tests/robustness/mutator.hpp"
#include "web/web.hpp"

namespace {

using platform::html::TemplateSet;
using platform::html::TrustedHtml;
using platform::html::Value;
using robustness::Mutator;

// Markup in a text value that the engine must never let through unescaped.
const std::string Marker = "<q7x>";

// Fragments the mutator receives along with a page source: whole and half actions, includes of
// names that may not exist, definitions that may repeat, and HTML pieces that put a value inside
// an attribute, URL, script, style or comment, where escaping rules differ.
const std::vector<std::string>& TemplateTokens() {
  // The NUL entry spells out its length, because a string built from the literal "\0" would stop
  // at the terminator and come out empty.
  static const std::vector<std::string> Tokens = {"{{",
                                                  "}}",
                                                  "{{ end }}",
                                                  "{{ else }}",
                                                  "{{ if .Pages.HasNext }}",
                                                  "{{ each .Posts }}",
                                                  "{{ . }}",
                                                  "{{ .Title }}",
                                                  "{{ .Pages.Next }}",
                                                  "{{ .Content }}",
                                                  "{{ .. }}",
                                                  "{{ .A..B }}",
                                                  "{{ include \"nav\" }}",
                                                  "{{ include \"content\" .Pages }}",
                                                  "{{ include \"layout\" }}",
                                                  "{{ include \"missing\" }}",
                                                  "{{ define \"extra\" }}",
                                                  "{{ define \"nav\" }}",
                                                  "{{# note }}",
                                                  "{{#",
                                                  "\"",
                                                  "'",
                                                  "=",
                                                  "<",
                                                  ">",
                                                  "/>",
                                                  "</",
                                                  "<script>",
                                                  "</script>",
                                                  "<style>",
                                                  "<!--",
                                                  "-->",
                                                  "<title>",
                                                  "</title>",
                                                  "<textarea>",
                                                  "<a href=\"",
                                                  "<a href='/x?y=",
                                                  "<a href=",
                                                  "<img src=\"/p?q=",
                                                  "onclick=\"",
                                                  "style=\"",
                                                  "?",
                                                  "&",
                                                  "&amp;",
                                                  "\r\n",
                                                  std::string(1, '\0'),
                                                  "\xff",
                                                  "\xc3\xa9",
                                                  std::string(200, '{')};
  return Tokens;
}

// Keys for the random records. They overlap with the fields that the template tokens look up, such
// as .Posts, .Pages.HasNext and .Content, so an inserted action has a chance of finding data.
const std::vector<std::string>& FieldNames() {
  static const std::vector<std::string> Names = {"Posts",   "Title",   "Uuid", "Preview", "Content", "Pages",
                                                 "HasNext", "HasPrev", "Next", "Prev",    "Last",    "A"};
  return Names;
}

// Builds data with no regard for what a template expects, so .Posts may turn out to be a number
// and .Title a list. Lists and records call back with depth + 1, and from depth 3 on only the four
// scalar kinds are drawn, so a value started at depth 0 nests at most three containers deep.
Value RandomValue(Mutator& mutator, int depth) {
  const std::vector<std::string> texts = {
      "", "plain", Marker, "a\"b'c&d", std::string(1, '\0') + "\xff\xfe", "x=1&y=" + Marker, std::string(3000, 'z')};
  // The two extremes matter for number formatting: the minimum has no positive counterpart in 64
  // bits, so code that negates before printing would overflow.
  const std::vector<std::int64_t> numbers = {0, -1, 42, std::numeric_limits<std::int64_t>::min(),
                                             std::numeric_limits<std::int64_t>::max()};
  // Of the seven kinds, 5 and 6 both reach the default branch, which makes records twice as likely
  // as any other single kind.
  std::size_t kind = depth >= 3 ? mutator.below(4) : mutator.below(7);
  switch (kind) {
    case 0: return Value::Text(mutator.pick(texts));
    // Trusted HTML has fixed markup without the marker, so a marker found in the output points to
    // a text value.
    case 1: return Value::Html(TrustedHtml{"<b>bold</b>"});
    case 2: return Value::Integer(mutator.pick(numbers));
    case 3: return Value::Flag(mutator.chance(50));
    case 4: {
      Value::List items;
      // Draws the length once, from 0 to 3, so empty lists occur as well.
      for (std::size_t n = mutator.below(4); n > 0; --n) items.push_back(RandomValue(mutator, depth + 1));
      return Value::ListOf(std::move(items));
    }
    default: {
      Value record = Value::RecordOf();
      // Each field is left out now and then, so lookups meet missing fields as well as fields of
      // an unexpected kind.
      for (const std::string& name : FieldNames()) {
        if (mutator.chance(70)) record.with(name, RandomValue(mutator, depth + 1));
      }
      return record;
    }
  }
}

// The names the sources define, good or broken, and the ones the pages run.
std::set<std::string> DefinedNames(const std::vector<std::string>& sources) {
  // These names are tried even when the broken sources no longer define them, which also exercises
  // execution of an unknown template. The set drops duplicates, so a name defined twice is run
  // once.
  std::set<std::string> names = {"layout", "content", "nav", ""};
  for (const std::string& source : sources) {
    // A plain text search, not a parse: it also finds definitions inside comments or damaged
    // actions, and such names are worth trying too.
    for (std::size_t at = source.find("define \""); at != std::string::npos; at = source.find("define \"", at + 1)) {
      // Skips the 8 characters of the search text, up to and including the opening quote. In {{
      // define "nav" }} the match is at 3, the name starts at 11 and the closing quote is at 14,
      // giving 3 characters.
      std::size_t start = at + 8;
      // Without a closing quote, find returns npos and the count is still huge, so substr takes
      // the rest of the source. The start never passes the end, because the match itself was
      // complete.
      names.insert(source.substr(start, source.find('"', start) - start));
    }
  }
  return names;
}

// Each round damages one source of a complete template set and parses the set. A refusal must
// carry a message; a set that parses is executed under every collected name with fresh random
// data. Execution may fail, but the marker must not appear in what was written.
TEST(TemplateRobustness, BrokenSourcesFailToParseOrRunWithAnyDataWithoutLeakingMarkup) {
  // All choices in the test draw from this one mutator, so adding or reordering a draw changes the
  // cases of the rounds that follow.
  Mutator mutator(4242);
  const std::vector<std::string> pages = {"templates/page.html", "templates/post.html", "templates/about.html",
                                          "templates/error.html"};
  int parsed = 0;
  int ran = 0;
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::string> names = web::LayoutPages();
    names.push_back(mutator.pick(pages));
    std::vector<std::string> sources;
    for (const std::string& name : names) {
      auto source = web::ReadAsset(name);
      // The assertion leaves the test when an asset is absent, so the dereference below is reached
      // only with a value.
      ASSERT_TRUE(source) << name;
      // Copies the asset into a string owned by the test, which can then be damaged without
      // touching the asset.
      sources.emplace_back(*source);
    }
    // A reference into the vector: it stays valid because nothing is added to sources after this.
    // The page pushed above guarantees at least one element to choose from.
    std::string& broken = sources[mutator.below(sources.size())];
    broken = mutator.chance(5) ? mutator.bytes(500) : mutator.mutate(broken, TemplateTokens());

    // The pairs hold views into sources, so those strings must stay alive and unchanged while
    // files is in use. Names and sources match by index.
    std::vector<std::pair<std::string, std::string_view>> files;
    for (std::size_t i = 0; i < names.size(); ++i) files.emplace_back(names[i], sources[i]);
    auto templates = TemplateSet::Parse(files);
    if (!templates) {
      EXPECT_FALSE(templates.error().message().empty());
      continue;
    }
    ++parsed;
    // Names are collected from the damaged sources, so a definition brought in by a token, such as
    // "extra", is executed too.
    for (const std::string& name : DefinedNames(sources)) {
      std::string out;
      // Some runs get a sink that gives out part way, to exercise the error path; with npos the
      // size check below can't trigger.
      std::size_t limit = mutator.chance(20) ? mutator.below(2000) : std::string::npos;
      auto sink = [&](std::string_view bytes) -> platform::Status {
        // A chunk that would cross the limit is refused whole. With limit 10 and 8 bytes held, a
        // chunk of 3 fails and out keeps its 8 bytes.
        if (out.size() + bytes.size() > limit) return platform::Fail("sink full");
        out.append(bytes);
        return {};
      };
      if (templates->execute(sink, name, RandomValue(mutator, 0))) ++ran;
      // Checked after failed runs too, since bytes already handed to the sink have reached the
      // reader.
      ASSERT_EQ(out.find(Marker), std::string::npos) << "round " << round << ", template " << name << ":\n" << out;
    }
  }
  // Most edits break a template, but enough must survive, and run to their end, to exercise execution.
  EXPECT_GT(parsed, 200);
  // This counts executions, not rounds: one parsed set is run under several names and can add more
  // than one.
  EXPECT_GT(ran, 200);
}

// Whether text is valid UTF-8 (without overlong forms, surrogates or values past U+10FFFF).
bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // Length 0 marks bytes that can't start a character: continuation bytes, 0xC0 and 0xC1, which
    // only begin overlong forms, and 0xF5 upward, which lies past U+10FFFF.
    std::size_t length = lead < 0x80                   ? 1
                         : lead >= 0xC2 && lead < 0xE0 ? 2
                         : lead >= 0xE0 && lead < 0xF0 ? 3
                         : lead >= 0xF0 && lead < 0xF5 ? 4
                                                       : 0;
    if (length == 0 || i + length > text.size()) return false;
    // The mask keeps the payload bits of the lead byte, five of them for length 2. For C3 A9 that
    // gives 3, and the loop makes it (3 << 6) | 0x29 = 0xE9.
    std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Indexed by length, with slot 0 unused. A smaller code means an overlong form: E0 80 80
    // decodes to 0, below the 0x800 that three bytes require.
    const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// Whatever the markup and the limit: a prefix of at most limit bytes followed by nothing but end tags,
// and UTF-8 in, UTF-8 out.
TEST(HtmlPrefixRobustness, BrokenMarkupGivesAShortPrefixAndEndTags) {
  const std::vector<std::string> samples = {
      "<p>Welcome to <strong>quillnest</strong>, a small blog.</p>\n<pre><code>inkdrop --file x</code></pre>",
      "<ul><li><code>ListenAddr</code>, where &amp; how;</li><li>caf\xc3\xa9 \xe2\x9c\x93</li></ul>",
      "<a href=\"/static/\" title='a>b'>x</a><!-- note --><script>if (a<b) go();</script><br/><svg><g/></svg>"};
  const std::vector<std::string> tokens = {"<",
                                           ">",
                                           "</",
                                           "/>",
                                           "<p>",
                                           "</p>",
                                           "<li>",
                                           "<div>",
                                           "</div>",
                                           "<br>",
                                           "<img src=x>",
                                           "\"",
                                           "'",
                                           "=",
                                           "<!--",
                                           "-->",
                                           "--!>",
                                           "<!-->",
                                           "<!DOCTYPE html>",
                                           "<?x",
                                           "&",
                                           "&amp;",
                                           "&#",
                                           "&#x1F600;",
                                           "&lt",
                                           "<script>",
                                           "</script>",
                                           "<style>",
                                           "</style",
                                           "<title>",
                                           "<textarea>",
                                           "<plaintext>",
                                           "<svg>",
                                           "<math>",
                                           "\xc3\xa9",
                                           "\xe2\x9c\x93",
                                           "\xf0\x9f\x98\x80",
                                           "\xc3",
                                           "\x80",
                                           "\xff",
                                           std::string(1, '\0')};
  // Matches the empty string too, so a prefix that needed no closing passes.
  const std::regex endTags("(</[^>\\s/]+>)*");
  Mutator mutator(255);
  for (int round = 0; round < 2000; ++round) {
    const std::string html = mutator.chance(10) ? mutator.bytes(120) : mutator.mutate(mutator.pick(samples), tokens);
    // Both ends are possible: a limit of 0 and one equal to the whole input.
    const std::size_t limit = mutator.below(html.size() + 1);
    const std::string prefix = platform::html::HtmlPrefix(html, limit);
    bool shaped = false;
    // The result doesn't say where the copied part stops, so every split is tried, longest first.
    // Were "<p>café" cut at 7, inside the two-byte é, to "<p>caf</p>", splitting at 7 would fail
    // the comparison and splitting at 6 would leave just the end tag.
    for (std::size_t kept = std::min(limit, prefix.size()); !shaped; --kept) {
      shaped = prefix.compare(0, kept, html, 0, kept) == 0 && std::regex_match(prefix.substr(kept), endTags);
      // kept is unsigned, so the loop must leave here before the decrement wraps around.
      if (kept == 0) break;
    }
    EXPECT_TRUE(shaped) << testing::PrintToString(html) << " cut at " << limit << ": "
                        << testing::PrintToString(prefix);
    // Input that is already invalid may give an invalid prefix, so only valid input is held to
    // this.
    if (IsUtf8(html)) {
      EXPECT_TRUE(IsUtf8(prefix)) << testing::PrintToString(html) << " cut at " << limit;
    }
  }
}

}  // namespace
