#include "platform/files/file_server.hpp"

#include <algorithm>
#include <random>

#include "platform/files/detail/byte_range.hpp"
#include "platform/files/detail/content_type.hpp"
#include "platform/http/entity_tag.hpp"
#include "platform/http/http_date.hpp"
#include "platform/http/plain_error.hpp"
#include "platform/log/plain_line.hpp"
#include "platform/text/hex.hpp"
#include "platform/text/html_escape.hpp"
#include "platform/url/clean_path.hpp"
#include "platform/url/escape.hpp"

namespace platform::files {

namespace {

namespace asio = boost::asio;
using detail::ByteRange;
using detail::ContentTypeByExtension;
using detail::ParseRanges;
using detail::RangeProblem;
using http::Request;
using http::ResponseWriter;

constexpr std::size_t ChunkSize = 64 * 1024;

// A failure on the server's side (the descriptor limit reached, a disk fault) is noted on standard
// error, as the server notes a failed accept; the client learns only that it was the server's fault.
void AnswerFileError(ResponseWriter& w, const Request& r, const Error& error) {
  if (error.is(ErrNotExist())) return http::PlainTextError(w, "404 page not found", 404);
  if (error.is(ErrPermission())) return http::PlainTextError(w, "403 Forbidden", 403);
  constexpr std::size_t LongestTargetShown = 200;
  log::PlainLine("http: " + r.method + " " + r.target.substr(0, LongestTargetShown) + " from " + r.remoteAddress +
                 ": " + error.message());
  http::PlainTextError(w, "500 Internal Server Error", 500);
}

bool IsHead(const Request& r) { return r.method == "HEAD"; }

std::string LastSegment(std::string_view path) {
  if (path.ends_with('/')) path.remove_suffix(1);
  return std::string(path.substr(path.rfind('/') + 1));
}

// A name as a relative URL: escaped, and led by "./" where a colon would make it read as a scheme.
std::string RelativeReference(std::string_view name) {
  std::string escaped = url::EscapePath(name);
  return escaped.find(':') == std::string::npos ? escaped : "./" + escaped;
}

// Relative to the request's own path, which a prefix step in front may have shortened.
void LocalRedirect(ResponseWriter& w, const Request& r, std::string location) {
  if (!r.rawQuery.empty()) location += "?" + r.rawQuery;
  w.header().set("Location", location);
  w.writeStatus(301);
}

std::chrono::seconds WholeSeconds(std::chrono::system_clock::time_point time) {
  return std::chrono::floor<std::chrono::seconds>(time.time_since_epoch());
}

std::optional<std::chrono::seconds> HeaderDate(const Request& r, std::string_view name) {
  std::optional<std::string_view> value = r.headers.get(name);
  if (!value) return std::nullopt;
  auto date = http::ParseHttpDate(*value);
  if (!date) return std::nullopt;
  return WholeSeconds(*date);
}

void SetValidators(ResponseWriter& w, const FileInfo& info) {
  if (info.modified) w.header().set("Last-Modified", http::FormatHttpDate(*info.modified));
  if (!info.etag.empty()) w.header().set("ETag", info.etag);
}

bool IsReadOnly(const Request& r) { return r.method == "GET" || IsHead(r); }

void AnswerNotModified(ResponseWriter& w) {
  w.header().erase("Content-Type");
  w.header().erase("Content-Length");
  w.writeStatus(304);
}

// If-Match where the file has an entity tag (the tags are then what counts), else If-Unmodified-Since.
bool PreconditionFails(const Request& r, const FileInfo& info) {
  if (!info.etag.empty() && r.headers.has("If-Match"))
    return !http::FieldMatches(r.headers, "If-Match", info.etag, http::TagComparison::Strong);
  if (!info.modified) return false;
  auto limit = HeaderDate(r, "If-Unmodified-Since");
  return limit && WholeSeconds(*info.modified) > *limit;
}

// Answers 412 or 304 where the request's conditions on the entity tag or the modification time say so,
// in that order of precedence: If-Match, If-Unmodified-Since, If-None-Match, If-Modified-Since. A file
// without an entity tag answers to the two dates alone, and to If-Modified-Since only without
// If-None-Match.
bool AnsweredByPreconditions(ResponseWriter& w, const Request& r, const FileInfo& info) {
  if (PreconditionFails(r, info)) {
    w.writeStatus(412);
    return true;
  }
  if (!info.etag.empty() && r.headers.has("If-None-Match")) {
    if (!http::FieldMatches(r.headers, "If-None-Match", info.etag, http::TagComparison::Weak)) return false;
    if (IsReadOnly(r)) {
      AnswerNotModified(w);
    } else {
      w.writeStatus(412);
    }
    return true;
  }
  if (!info.modified || !IsReadOnly(r) || r.headers.has("If-None-Match")) return false;
  if (auto since = HeaderDate(r, "If-Modified-Since"); since && WholeSeconds(*info.modified) <= *since) {
    AnswerNotModified(w);
    return true;
  }
  return false;
}

// An "If-Range" that names neither the file's entity tag (compared strongly) nor exactly its time asks
// for the whole file instead of the ranges.
bool RangesAllowed(const Request& r, const FileInfo& info) {
  std::optional<std::string_view> ifRange = r.headers.get("If-Range");
  if (!ifRange || !IsReadOnly(r)) return true;
  if (!info.etag.empty() && http::IsStrongMatch(*ifRange, info.etag)) return true;
  auto date = HeaderDate(r, "If-Range");
  return date && info.modified && WholeSeconds(*info.modified) == *date;
}

// Copies bytes of the file to the response. A read that fails once the status is out leaves no way to
// tell the client but to abandon the request, so that it never takes a short body for the whole file.
// Each part read is sent before the next is read, so a slow client holds one part, not the file.
asio::awaitable<bool> SendBytes(ResponseWriter& w, const File& file, std::uint64_t offset, std::uint64_t length) {
  if (std::optional<std::string_view> bytes = file.staticBytes()) {
    co_return w.writeStatic(bytes->substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length)))
        .has_value();
  }
  std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length, ChunkSize)), '\0');
  while (length > 0) {
    std::span<char> chunk(buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size())));
    Result<std::size_t> count = file.readAt(chunk, offset);
    if (!count || *count == 0) {
      w.abortRequest(count ? "file shorter than its size" : count.error().message());
      co_return false;
    }
    if (!w.write(std::string_view(buffer.data(), *count))) co_return false;
    if (!co_await w.flush()) co_return false;
    offset += *count;
    length -= *count;
  }
  co_return true;
}

Result<std::string_view> ContentTypeOf(const File& file, const FileInfo& info) {
  std::string_view byName = ContentTypeByExtension(info.name);
  if (!byName.empty()) return byName;
  std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(info.size, http::SniffLength)), '\0');
  std::size_t filled = 0;
  while (filled < head.size()) {
    Result<std::size_t> count = file.readAt(std::span(head).subspan(filled), filled);
    if (!count) return std::unexpected(count.error());
    if (*count == 0) break;
    filled += *count;
  }
  return http::DetectContentType(std::string_view(head).substr(0, filled));
}

std::string RandomBoundary() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::string boundary;
  for (int i = 0; i < 32; ++i) boundary += text::HexDigit(static_cast<unsigned>(generator() % 16));
  return boundary;
}

asio::awaitable<void> SendWhole(ResponseWriter& w, const Request& r, const File& file, std::uint64_t size) {
  w.header().set("Content-Length", std::to_string(size));
  w.writeStatus(200);
  if (!IsHead(r)) co_await SendBytes(w, file, 0, size);
}

asio::awaitable<void> SendRange(ResponseWriter& w, const Request& r, const File& file, std::uint64_t size,
                                ByteRange range) {
  w.header().set("Content-Range", range.contentRange(size));
  w.header().set("Content-Length", std::to_string(range.length));
  w.writeStatus(206);
  if (!IsHead(r)) co_await SendBytes(w, file, range.start, range.length);
}

asio::awaitable<void> SendMultipart(ResponseWriter& w, const Request& r, const File& file, std::uint64_t size,
                                    const std::vector<ByteRange>& ranges) {
  const std::string boundary = RandomBoundary();
  const std::string contentType(w.header().get("Content-Type").value_or(""));
  std::vector<std::string> partHeads;
  std::uint64_t total = 0;
  for (const ByteRange& range : ranges) {
    partHeads.push_back((partHeads.empty() ? "--" : "\r\n--") + boundary + "\r\nContent-Range: " +
                        range.contentRange(size) + "\r\nContent-Type: " + contentType + "\r\n\r\n");
    total += partHeads.back().size() + range.length;
  }
  const std::string closing = "\r\n--" + boundary + "--\r\n";
  total += closing.size();
  w.header().set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  w.header().set("Content-Length", std::to_string(total));
  w.writeStatus(206);
  if (IsHead(r)) co_return;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (!w.write(partHeads[i])) co_return;
    if (!co_await SendBytes(w, file, ranges[i].start, ranges[i].length)) co_return;
  }
  (void)w.write(closing);
}

asio::awaitable<void> ServeContent(ResponseWriter& w, const Request& r, const File& file, const FileInfo& info) {
  SetValidators(w, info);
  if (AnsweredByPreconditions(w, r, info)) co_return;
  if (!w.header().has("Content-Type")) {
    Result<std::string_view> type = ContentTypeOf(file, info);
    if (!type) co_return AnswerFileError(w, r, type.error());
    w.header().set("Content-Type", *type);
  }
  w.header().set("Accept-Ranges", "bytes");
  std::optional<std::string_view> rangeHeader = r.headers.get("Range");
  if (!rangeHeader || !RangesAllowed(r, info)) co_return co_await SendWhole(w, r, file, info.size);
  auto ranges = ParseRanges(*rangeHeader, info.size);
  if (!ranges && ranges.error() == RangeProblem::Unsatisfiable) {
    w.header().set("Content-Range", "bytes */" + std::to_string(info.size));
    co_return http::PlainTextError(w, "416 Requested Range Not Satisfiable", 416);
  }
  if (!ranges) co_return co_await SendWhole(w, r, file, info.size);
  if (ranges->size() == 1) co_return co_await SendRange(w, r, file, info.size, ranges->front());
  co_await SendMultipart(w, r, file, info.size, *ranges);
}

std::string ListingOf(std::vector<FileInfo> entries) {
  std::ranges::sort(entries, {}, &FileInfo::name);
  std::string html = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const FileInfo& entry : entries) {
    const std::string suffix = entry.isDirectory ? "/" : "";
    html += "<a href=\"" + text::EscapeHtml(RelativeReference(entry.name) + suffix) + "\">" +
            text::EscapeHtml(entry.name + suffix) + "</a>\n";
  }
  html += "</pre>\n";
  return html;
}

void ServeListing(ResponseWriter& w, const Request& r, const File& directory, const FileInfo& info) {
  SetValidators(w, info);
  if (AnsweredByPreconditions(w, r, info)) return;
  Result<std::vector<FileInfo>> entries = directory.list();
  if (!entries) return AnswerFileError(w, r, entries.error());
  w.header().set("Content-Type", "text/html; charset=utf-8");
  w.writeStatus(200);
  // Written for HEAD too: the server sends only its length, which must be the one GET would send.
  (void)w.write(ListingOf(std::move(*entries)));
}

asio::awaitable<void> ServeDirectory(const FileSystem& fs, ResponseWriter& w, const Request& r, std::string_view name,
                                     const File& directory, const FileInfo& info) {
  std::string indexName(name);
  if (!indexName.ends_with('/')) indexName += '/';
  indexName += "index.html";
  if (auto index = fs.open(indexName)) {
    if (auto indexInfo = (*index)->stat(); indexInfo && !indexInfo->isDirectory) {
      co_return co_await ServeContent(w, r, **index, *indexInfo);
    }
  }
  ServeListing(w, r, directory, info);
}

asio::awaitable<void> Serve(const FileSystem& fs, ResponseWriter& w, const Request& r) {
  const std::string rooted = r.path.starts_with('/') ? std::string() : "/" + r.path;
  const std::string_view requested = rooted.empty() ? std::string_view(r.path) : rooted;
  if (requested.ends_with("/index.html")) co_return LocalRedirect(w, r, "./");
  std::string cleaned;
  const std::string_view name = url::CleanPathView(requested, cleaned);
  Result<std::unique_ptr<File>> file = fs.open(name);
  if (!file) co_return AnswerFileError(w, r, file.error());
  Result<FileInfo> info = (*file)->stat();
  if (!info) co_return AnswerFileError(w, r, info.error());
  if (info->isDirectory) {
    if (!requested.ends_with('/')) co_return LocalRedirect(w, r, RelativeReference(LastSegment(requested)) + "/");
    co_return co_await ServeDirectory(fs, w, r, name, **file, *info);
  }
  if (requested.ends_with('/')) co_return LocalRedirect(w, r, "../" + RelativeReference(info->name));
  co_await ServeContent(w, r, **file, *info);
}

}  // namespace

http::Handler FileServer(std::shared_ptr<const FileSystem> fs) {
  return
      [fs = std::move(fs)](ResponseWriter& w, const Request& r) -> asio::awaitable<void> { co_await Serve(*fs, w, r); };
}

}  // namespace platform::files
