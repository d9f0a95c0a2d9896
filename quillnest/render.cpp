/*
 * Parses a page's template files together with the layout's and runs the result, either into a
 * response or into a string. A parsing failure is carried inside PageTemplates, so both rendering
 * functions test for it before they execute anything. Both start from the template named "layout",
 * which the parsed files therefore have to define.
 */
#include "quillnest/render.hpp"

#include <string_view>
#include <utility>
#include <vector>

#include "platform/html/template_set.hpp"
#include "web/web.hpp"

namespace quillnest {

namespace {

using TemplateFiles = std::vector<std::pair<std::string, std::string_view>>;

// The frame files, then the page file, with their text from the asset set.
platform::Result<TemplateFiles> LoadTemplateFiles(const std::string& pageFile) {
  std::vector<std::string> names = web::LayoutPages();
  names.push_back(pageFile);
  TemplateFiles files;
  for (std::string& name : names) {
    std::optional<std::string_view> text = web::ReadAsset(name);
    // One absent file fails the whole set, and the error names it; the name is moved only after
    // this check.
    if (!text) return platform::Fail("template file " + name + " is not in the asset set");
    files.emplace_back(std::move(name), *text);
  }
  return files;
}

}  // namespace

PageTemplates ParsePageTemplates(const std::string& pageFile) {
  auto files = LoadTemplateFiles(pageFile);
  if (!files) return platform::Fail(files.error());
  return platform::html::TemplateSet::Parse(*files);
}

RenderOutcome RenderPage(platform::http::ResponseWriter& w, const PageTemplates& templates,
                         const platform::html::Value& data) {
  if (!templates) {
    w.abortRequest(templates.error().message());
    return RenderOutcome::ParseFailed(templates.error());
  }
  // The output goes to the response through a callback while the template runs, so when execution
  // fails, part of the page may already have been written.
  auto written = templates->execute([&w](std::string_view bytes) { return w.write(bytes); }, "layout", data);
  if (!written) return RenderOutcome::ExecutionFailed(written.error());
  return RenderOutcome::Rendered();
}

std::optional<std::string> RenderText(const PageTemplates& templates, const platform::html::Value& data) {
  if (!templates) return std::nullopt;
  std::string text;
  auto append = [&text](std::string_view bytes) -> platform::Status {
    text.append(bytes);
    return {};
  };
  // On failure the text gathered so far is dropped, so a caller does not get half a page.
  if (!templates->execute(append, "layout", data)) return std::nullopt;
  return text;
}

}  // namespace quillnest
