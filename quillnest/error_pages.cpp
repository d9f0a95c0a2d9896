#include "quillnest/page_values.hpp"
#include "quillnest/quillnest.hpp"
#include "quillnest/render.hpp"

namespace quillnest {

void QuillNest::errorHandler(platform::http::ResponseWriter& w, int code) {
  const PageTemplates* file = pageTemplates("/error");
  if (file == nullptr) {
    w.writeStatus(500);
    (void)w.write(FallbackErrorText);
    return;
  }
  // The status goes out before the page is built, so all that follows is sent under it.
  w.writeStatus(code);
  RenderOutcome rendered = RenderPage(w, *file, ErrorValue(code));
  if (rendered.parseFailed()) return;
  if (!rendered.ok()) {
    w.writeStatus(500);
    (void)w.write(FallbackErrorText);
  }
}

void QuillNest::NotFoundHandle(platform::http::ResponseWriter& w, const platform::http::Request&) {
  errorHandler(w, 404);
}

void QuillNest::MethodNotAllowedHandle(platform::http::ResponseWriter& w, const platform::http::Request&) {
  errorHandler(w, 405);
}

}  // namespace quillnest
