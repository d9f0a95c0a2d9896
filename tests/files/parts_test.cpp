/*
 * Checks file serving from its small helpers up to the whole handler. The content type lookup and
 * the range parser are called directly with strings. The handler runs over a fake file system
 * whose one file reports more bytes than it can deliver, and whose other names refuse to open.
 * Each response goes into a recorder, from which the assertions read status, headers, body and
 * abort reason.
 */
#include <gtest/gtest.h>

#include <limits>

#include "platform/files/detail/byte_range.hpp"
#include "platform/files/detail/content_type.hpp"
#include "platform/files/file_server.hpp"
#include "platform/http/response_recorder.hpp"
#include "tests/support/request_builder.hpp"
#include "tests/support/run_coroutine.hpp"

namespace {

using namespace platform::files;
using namespace platform::files::detail;
using platform::Result;

// The last extension decides and its case is ignored. A missing extension and an unknown one both
// give an empty result.
TEST(ContentType, ByExtension) {
  EXPECT_EQ(ContentTypeByExtension("pico.min.css"), "text/css; charset=utf-8");
  EXPECT_EQ(ContentTypeByExtension("htmx.min.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(ContentTypeByExtension("PHOTO.PNG"), "image/png");
  EXPECT_EQ(ContentTypeByExtension("index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(ContentTypeByExtension("README"), "");
  EXPECT_EQ(ContentTypeByExtension("archive.nosuchtype"), "");
}

TEST(ParseRanges, EdgesOfTheHeader) {
  using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  // Flattens the parser's result to pairs of start and length, or to its problem, so one equality
  // check covers success and failure.
  auto parse = [](const char* header, std::uint64_t size) -> std::variant<Ranges, RangeProblem> {
    auto ranges = ParseRanges(header, size);
    if (!ranges) return ranges.error();
    Ranges out;
    for (const ByteRange& r : *ranges) out.emplace_back(r.start, r.length);
    return out;
  };
  using R = Ranges;
  EXPECT_EQ(parse("bytes=0-0", 10), (std::variant<R, RangeProblem>(R{{0, 1}})));
  // Blanks and empty list elements are skipped. An open end runs to the last byte, so 5- of 10
  // bytes has length 5.
  EXPECT_EQ(parse("bytes= 1-2 ,, 5-", 10), (std::variant<R, RangeProblem>(R{{1, 2}, {5, 5}})));
  EXPECT_EQ(parse("bytes=-20", 10), (std::variant<R, RangeProblem>(R{{0, 10}})));
  // A range starting at or past the size is dropped while another can be served. Alone, it makes
  // the header unsatisfiable.
  EXPECT_EQ(parse("bytes=10-,3-4", 10), (std::variant<R, RangeProblem>(R{{3, 2}})));
  EXPECT_EQ(parse("bytes=0-", 0), (std::variant<R, RangeProblem>(RangeProblem::Unsatisfiable)));
  EXPECT_EQ(parse("bytes=-5", 0), (std::variant<R, RangeProblem>(RangeProblem::Unsatisfiable)));
  // Ranges that overlap or touch become one, in the place of the first of them.
  EXPECT_EQ(parse("bytes=5-6,0-1,2-3,20-", 26), (std::variant<R, RangeProblem>(R{{5, 2}, {0, 4}, {20, 6}})));
  EXPECT_EQ(parse("bytes=0-10,5-15,-3", 26), (std::variant<R, RangeProblem>(R{{0, 16}, {23, 3}})));
  EXPECT_EQ(parse("bytes=0-0,0-0,0-", 26), (std::variant<R, RangeProblem>(R{{0, 26}})));
  // The last range, 5-19, bridges 3-4 and 20-, so merging must look at ranges already taken: all
  // four become bytes 0 to 25.
  EXPECT_EQ(parse("bytes=20-,3-4,0-2,5-19", 26), (std::variant<R, RangeProblem>(R{{0, 26}})));
  std::string many = "bytes=0-0";
  for (std::size_t i = 1; i < platform::files::detail::MaxRanges; ++i) many += ",0-0";
  EXPECT_EQ(parse(many.c_str(), 26), (std::variant<R, RangeProblem>(R{{0, 1}})));
  // The limit counts ranges as written, before merging or dropping: MaxRanges copies of 0-0 pass
  // as one range, but adding even the unservable 99- is too many.
  EXPECT_EQ(parse((many + ",99-").c_str(), 26), (std::variant<R, RangeProblem>(RangeProblem::TooMany)));
  // The twenty nines overflow 64 bits and must be refused, not wrapped. The unit is
  // case-sensitive, and 3-2 runs backwards.
  for (const char* malformed : {"bytes=", "bytes=,", "bytes=a-b", "bytes=1", "bytes=--1", "bytes=+1-2",
                                "bytes=99999999999999999999-", "Bytes=0-1", "bytes=3-2"}) {
    EXPECT_EQ(parse(malformed, 10), (std::variant<R, RangeProblem>(RangeProblem::Malformed))) << malformed;
  }
}

// A file that can be read up to a point and then fails, as a disk might.
class FailingFile : public File {
 public:
  Result<FileInfo> stat() const override {
    FileInfo info;
    info.name = "data.txt";
    info.size = 300'000;
    return info;
  }
  Result<std::size_t> readAt(std::span<char> buffer, std::uint64_t offset) const override {
    // Only the start offset is tested, so a read that begins below 100,000 fills its whole buffer
    // even if it crosses that mark.
    if (offset >= 100'000) return platform::Fail("read data.txt: input/output error");
    std::fill(buffer.begin(), buffer.end(), 'x');
    return buffer.size();
  }
  Result<std::vector<FileInfo>> list() const override { return platform::Fail("not a directory"); }
};

class OneFailingFile : public FileSystem {
 public:
  Result<std::unique_ptr<File>> open(std::string_view name) const override {
    if (name == "/denied") return PermissionFailure("permission denied");
    if (name == "/broken") return platform::Fail("input/output error");
    if (name != "/data.txt") return NotExistFailure("no such file");
    return std::make_unique<FailingFile>();
  }
};

// The 200 is settled before the failing read, so the error cannot turn into a 500. It shows as a
// short body and an abort reason instead.
TEST(FileServer, AReadFailureMidwayAbandonsTheRequest) {
  auto handler = FileServer(std::make_shared<OneFailingFile>());
  platform::http::ResponseRecorder w;
  testing_support::RunCoroutine(handler(w, testing_support::MakeRequest("GET", "/data.txt")));
  EXPECT_EQ(w.status(), 200);
  EXPECT_LT(w.body().size(), 300'000u);
  EXPECT_EQ(w.abortReason(), "read data.txt: input/output error");
}

// The kind of failure picks the status, and an unclassified one becomes 500. The body is a fixed
// text that leaves out the file system's own message.
TEST(FileServer, OpenFailuresGetTheirPlainTexts) {
  auto handler = FileServer(std::make_shared<OneFailingFile>());
  struct Case {
    const char* path;
    int status;
    const char* body;
  } cases[] = {
      {"/missing", 404, "404 page not found\n"},
      {"/denied", 403, "403 Forbidden\n"},
      {"/broken", 500, "500 Internal Server Error\n"},
  };
  for (const auto& c : cases) {
    platform::http::ResponseRecorder w;
    testing_support::RunCoroutine(handler(w, testing_support::MakeRequest("GET", c.path)));
    EXPECT_EQ(w.status(), c.status) << c.path;
    EXPECT_EQ(w.body(), c.body) << c.path;
    EXPECT_EQ(w.sentHeaders().get("Content-Type"), "text/plain; charset=utf-8") << c.path;
    EXPECT_EQ(w.sentHeaders().get("X-Content-Type-Options"), "nosniff") << c.path;
  }
}

}  // namespace
