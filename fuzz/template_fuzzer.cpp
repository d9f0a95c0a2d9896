// Template sources on any text, alone or beside the site's own layout, run with data whose every text
// holds markup. Parsing fails with a message or gives templates that run to an end or an error, and the
// markup in the data never reaches the output unescaped.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/html/template_set.hpp"
#include "web/web.hpp"

namespace {

using platform::html::TemplateSet;
using platform::html::TrustedHtml;
using platform::html::Value;

// Markup in a text value that the engine must never let through unescaped.
constexpr std::string_view Marker = "<q7x>";
constexpr std::size_t MostOutput = 1 << 20;

Value MarkedRecord(int depth) {
  Value record = Value::RecordOf();
  for (const char* name : {"A", "Title", "Uuid", "Next", "Prev", "Last", "Url"}) {
    record.with(name, Value::Text("x\"'&" + std::string(Marker) + "?a=b c"));
  }
  record.with("Content", Value::Html(TrustedHtml{"<b>trusted</b>"}));
  record.with("Preview", Value::Html(TrustedHtml{"<i>trusted</i>"}));
  record.with("HasNext", Value::Flag(true));
  record.with("HasPrev", Value::Flag(false));
  record.with("N", Value::Integer(-42));
  if (depth < 2) {
    record.with("Pages", MarkedRecord(depth + 1));
    record.with("Posts", Value::ListOf({MarkedRecord(depth + 1), Value::Text(std::string(Marker)), Value::Integer(7)}));
  }
  return record;
}

std::set<std::string> DefinedNames(std::string_view source) {
  std::set<std::string> names = {"layout", "content", "nav"};
  for (std::size_t at = source.find("define \""); at != std::string_view::npos; at = source.find("define \"", at + 1)) {
    std::size_t start = at + 8;
    std::size_t end = source.find('"', start);
    if (end != std::string_view::npos) names.insert(std::string(source.substr(start, end - start)));
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Value Marked = MarkedRecord(0);
  FuzzedDataProvider input(data, size);
  const bool withLayout = input.ConsumeBool();
  const std::string source = input.ConsumeRemainingBytesAsString();
  std::vector<std::pair<std::string, std::string_view>> files;
  if (withLayout) {
    for (const std::string& name : web::LayoutPages()) {
      auto page = web::ReadAsset(name);
      if (!page) {
        std::fprintf(stderr, "no embedded %s\n", name.c_str());
        std::abort();
      }
      files.emplace_back(name, *page);
    }
  }
  files.emplace_back("templates/fuzz.html", source);
  auto templates = TemplateSet::Parse(files);
  if (!templates) {
    if (templates.error().message().empty()) std::abort();
    return 0;
  }
  // A marker the source spells itself may rightly reach the output.
  const bool checkMarker = source.find("q7x") == std::string::npos;
  for (const std::string& name : DefinedNames(source)) {
    std::string out;
    auto sink = [&](std::string_view bytes) -> platform::Status {
      if (out.size() + bytes.size() > MostOutput) return platform::Fail("output full");
      out.append(bytes);
      return {};
    };
    (void)templates->execute(sink, name, Marked);
    if (checkMarker && out.find(Marker) != std::string::npos) {
      std::fprintf(stderr, "markup from the data reached the output of \"%s\":\n%s\n", name.c_str(), out.c_str());
      std::abort();
    }
  }
  return 0;
}
