#pragma once

#include <optional>
#include <string>

#include "platform/errors/error.hpp"
#include "platform/html/template_set.hpp"
#include "platform/html/value.hpp"
#include "platform/http/response_writer.hpp"

namespace quillnest {

// How rendering a page into a response went.
class RenderOutcome {
 public:
  static RenderOutcome Rendered() { return RenderOutcome(false, std::nullopt); }
  static RenderOutcome ParseFailed(platform::Error e) { return RenderOutcome(true, std::move(e)); }
  static RenderOutcome ExecutionFailed(platform::Error e) { return RenderOutcome(false, std::move(e)); }

  bool ok() const noexcept { return !error_.has_value(); }
  // The template set could not be built: the request has been aborted and gets no answer.
  bool parseFailed() const noexcept { return parseFailed_; }
  const platform::Error& error() const { return *error_; }

 private:
  RenderOutcome(bool parseFailed, std::optional<platform::Error> error)
      : parseFailed_(parseFailed), error_(std::move(error)) {}

  bool parseFailed_;
  std::optional<platform::Error> error_;
};

// The shared layout with one page file: parsed once, as the set is compiled in and never changes.
using PageTemplates = platform::Result<platform::html::TemplateSet>;
PageTemplates ParsePageTemplates(const std::string& pageFile);

// Renders the page inside the shared layout straight into the response. A template set that could not
// be built aborts the request.
RenderOutcome RenderPage(platform::http::ResponseWriter& w, const PageTemplates& templates,
                         const platform::html::Value& data);

// The page inside the shared layout as text, for a page whose data never changes; nothing when the
// templates could not be parsed or the rendering failed (RenderPage then reports it per request).
std::optional<std::string> RenderText(const PageTemplates& templates, const platform::html::Value& data);

}  // namespace quillnest
