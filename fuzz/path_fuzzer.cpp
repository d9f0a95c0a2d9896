// Path cleaning and routing patterns on any text. A cleaned path is rooted, has no empty, "." or ".."
// segment, keeps a trailing slash and is its own clean form; a pattern that parses matches its own
// root, and of two patterns that parse, sameAs agrees with itself and a pattern is the same as itself.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/mux/pattern.hpp"
#include "platform/url/clean_path.hpp"
#include "platform/url/escape.hpp"

namespace {

using platform::mux::Pattern;
using platform::url::CleanPath;
using platform::url::SplitSegments;

void Check(bool holds, const char* what, const std::string& input) {
  if (holds) return;
  std::fprintf(stderr, "%s: \"%s\"\n", what, input.c_str());
  std::abort();
}

void CheckCleanPath(const std::string& path) {
  const std::string clean = CleanPath(path);
  Check(clean.starts_with('/'), "not rooted", path);
  Check(CleanPath(clean) == clean, "not its own clean form", path);
  Check(platform::url::IsCleanPath(path) == (clean == path), "judged clean or not wrongly", path);
  Check(clean.find("//") == std::string::npos, "repeated slash", path);
  const platform::url::Segments segments = SplitSegments(clean);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    Check(segments[i] != "." && segments[i] != "..", "dot segment left", path);
    Check(!segments[i].empty() || i + 1 == segments.size(), "empty segment", path);
  }
  Check(!path.ends_with('/') || clean.ends_with('/'), "trailing slash lost", path);
}

std::vector<std::string> DecodedSegments(const Pattern& pattern, std::string_view path) {
  std::vector<std::string> segments;
  for (std::string_view raw : SplitSegments(path)) {
    std::string decoded;
    if (!platform::url::PercentDecode(raw, decoded, false)) return {};
    segments.push_back(decoded);
  }
  if (pattern.isSubtree() && (segments.empty() || !segments.back().empty())) segments.emplace_back();
  return segments;
}

void CheckPattern(const std::string& text, const std::string& other) {
  auto pattern = Pattern::Parse(text);
  if (!pattern) {
    Check(!pattern.error().message().empty(), "refused without a reason", text);
    return;
  }
  Check(pattern->sameAs(*pattern), "not the same as itself", text);
  std::string path = text.substr(text.find('/'));
  if (path.ends_with("/{$}")) path.resize(path.size() - 3);
  std::vector<std::string> root = DecodedSegments(*pattern, path);
  Check(pattern->matches(root) && pattern->matchesExactly(root), "does not match its own root", text);
  (void)pattern->rank();
  if (auto second = Pattern::Parse(other)) {
    Check(pattern->sameAs(*second) == second->sameAs(*pattern), "same_as is not symmetric", text + " | " + other);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::string other = input.ConsumeRandomLengthString(64);
  std::string text = input.ConsumeRemainingBytesAsString();
  CheckCleanPath(text);
  CheckPattern(text, other);
  return 0;
}
