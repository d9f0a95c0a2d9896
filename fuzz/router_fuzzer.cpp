// The blog's routing table (its handlers over in-memory readers) with both file trees, on any method,
// target and request headers. Whatever is asked: no file from outside the served directory, no redirect
// to another site, a Content-Length equal to the body sent, and a feed that XML can carry.
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "fuzz/recorded_response.hpp"
#include "platform/http/detail/request_parser.hpp"
#include "platform/text/utf8.hpp"
#include "quillnest/feed.hpp"
#include "quillnest/quillnest.hpp"
#include "tests/support/fake_readers.hpp"

namespace {

using platform::http::Request;

// Content of files beside the served directory, which no request may reach.
constexpr std::string_view Sentinel = "SENTINEL-outside-the-root";

// A directory to serve, with files beside it that must stay out of reach; removed at exit.
class ServedDirectory {
 public:
  ServedDirectory() {
    char name[] = "/tmp/quillnest-router-fuzzer-XXXXXX";
    path_ = ::mkdtemp(name);
    write("root/hello.txt", "hello");
    write("root/index.html", "<p>index</p>");
    write("root/sub/index.html", "<p>sub</p>");
    write("root/sub/a b.txt", "ab");
    write("root/odd:name", "colon");
    write("secret.txt", Sentinel);
    write("root2/secret.txt", Sentinel);
    write("rootsecret.txt", Sentinel);
  }
  ~ServedDirectory() { std::filesystem::remove_all(path_); }
  std::string root() const { return path_ + "/root"; }

 private:
  void write(const std::string& file, std::string_view content) {
    std::filesystem::path full = path_ + "/" + file;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full) << content;
  }
  std::string path_;
};

struct Blog {
  Blog() {
    config.Files = directory.root();
    quillnest::Environment environment;
    environment.logOutput.fd = environment.logOutput.errorFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    auto built = quillnest::NewQuillNest(config, posts, pages, environment);
    if (!built) {
      std::fprintf(stderr, "%s\n", built.error().message().c_str());
      std::abort();
    }
    server = std::move(*built);
  }
  ServedDirectory directory;
  config::Configuration config;
  testing_support::FakePostReader posts;
  testing_support::FakePageReader pages;
  std::unique_ptr<quillnest::QuillNest> server;
};

bool IsSchemeChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; }

// A Location that a browser would follow to another site: one with a scheme, or one that begins with
// "//" once what URL parsing drops is dropped (blanks and controls in front, tabs and line ends
// anywhere) and "\" is read as "/".
bool LeavesTheSite(std::string_view location) {
  std::string cleaned;
  for (char c : location) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (cleaned.empty() && static_cast<unsigned char>(c) <= 0x20) continue;
    cleaned += c == '\\' ? '/' : c;
  }
  if (cleaned.starts_with("//")) return true;
  std::size_t colon = cleaned.find_first_of(":/?#");
  if (colon == std::string::npos || colon == 0 || cleaned[colon] != ':') return false;
  return std::isalpha(static_cast<unsigned char>(cleaned[0])) &&
         std::all_of(cleaned.begin(), cleaned.begin() + static_cast<std::ptrdiff_t>(colon), IsSchemeChar);
}

// UTF-8 holding no character that XML 1.0 lacks: C0 controls but tab, line feed and carriage return,
// U+FFFE and U+FFFF.
bool IsXmlText(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') return false;
      ++at;
      continue;
    }
    const std::size_t length = platform::text::MultiByteSequenceLength(text, at);
    const std::string_view sequence = text.substr(at, length);
    if (length == 0 || sequence == "\xef\xbf\xbe" || sequence == "\xef\xbf\xbf") return false;
    at += length;
  }
  return true;
}

void Fail(const char* what, const Request& request, const std::string& detail) {
  std::fprintf(stderr, "%s: %s %s -> %s\n", what, request.method.c_str(), request.target.c_str(), detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Blog blog;
  blog.pages.calls.clear();  // the fake notes every call: cleared, its note does not grow input by input
  FuzzedDataProvider input(data, size);
  Request request;
  request.method = input.ConsumeRandomLengthString(12);
  std::string target = input.ConsumeRandomLengthString(300);
  for (const char* name : {"Range", "If-Range", "If-Modified-Since", "If-Unmodified-Since", "If-None-Match", "If-Match",
                           "Host", "X-Forwarded-Proto"}) {
    if (input.ConsumeBool()) request.headers.add(name, input.ConsumeRandomLengthString(80));
  }
  if (!platform::http::detail::SplitTarget(request.method, target, request)) return 0;

  platform::http::ResponseRecorder response = fuzz::RecordedResponse(*blog.server, request);
  const std::string& body = response.body();
  if (response.status() < 100 || response.status() > 599) {
    Fail("status out of range", request, std::to_string(response.status()));
  }
  // A redirect may echo the target, so the sentinel counts only where the request did not spell it.
  if (body.find(Sentinel) != std::string::npos && target.find(Sentinel) == std::string::npos) {
    Fail("file from outside the root", request, body);
  }
  platform::http::Headers headers = response.sentHeaders();
  if (auto location = headers.get("Location"); location && LeavesTheSite(*location)) {
    Fail("redirect to another site", request, std::string(*location));
  }
  if (headers.get("Content-Type") == quillnest::FeedContentType && !IsXmlText(body)) {
    Fail("feed holds what XML cannot", request, body);
  }
  auto length = headers.get("Content-Length");
  if (length && request.method != "HEAD" && *length != std::to_string(body.size())) {
    Fail("Content-Length differs from the body", request, std::string(*length) + " vs " + std::to_string(body.size()));
  }
  return 0;
}
