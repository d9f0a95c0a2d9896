// The static-file handler over both trees, the compiled-in set and a directory, with the same files.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/detail/byte_range.hpp"
#include "platform/files/directory_file_system.hpp"
#include "platform/files/embedded_file_system.hpp"
#include "platform/files/file_server.hpp"
#include "platform/http/response_recorder.hpp"
#include "tests/log/captured_output.hpp"
#include "tests/support/process.hpp"
#include "tests/support/request_builder.hpp"
#include "tests/support/run_coroutine.hpp"

namespace {

using platform::embed::EmbeddedFile;
using platform::http::Request;
using platform::http::ResponseRecorder;
using testing_support::MakeRequest;

// Puts one table of paths and contents into a file system, wraps that in the static-file handler
// and compares the recorded status, headers and body of requests passed straight to it, with no
// socket between. The parameterized fixture runs its tests once per tree; expectations part where
// the trees do, over modification times and entity tags. The plain tests after it cover a real
// directory: a relative root, a failing open and denied permissions. Those touch the state of the
// whole process, so they undo their change in a destructor or work in a forked child.
const std::string Alphabet = "abcdefghijklmnopqrstuvwxyz";

// Larger than one read, so that a directory file is sent in several chunks.
std::string BigContent() {
  // The numbers 0 to 9999 with their newlines take 48,890 bytes, and 25,185 further lines of six
  // bytes bring the text to exactly 200,000. Since no number repeats, a chunk that is lost,
  // doubled or out of order changes the text.
  std::string text;
  for (int i = 0; text.size() < 200'000; ++i) text += std::to_string(i) + "\n";
  return text;
}

const std::vector<std::pair<std::string, std::string>>& TreeFiles() {
  // Built on the first call and kept until the program ends, so references into it stay valid. The
  // docs directory has an index and odd has none, which gives one page and one listing. The names
  // in odd need escaping in a link, and blob is given its length because its first byte is a NUL,
  // which would end a C string.
  static const std::vector<std::pair<std::string, std::string>> Files = {
      {"hello.txt", "hello, world\n"},
      {"alphabet", Alphabet},
      {"site.css", "body { color: red }\n"},
      {"app.js", ""},
      {"blob", std::string("\x00\x01\x02\x03", 4)},
      {"big.txt", BigContent()},
      {"docs/index.html", "<h1>docs</h1>\n"},
      {"odd/100%.txt", "a"},
      {"odd/a&b <c>.txt", "b"},
      {"odd/x:y", "c"},
      {"odd/sub/z", "d"},
      {"a:b/f", "e"},
  };
  return Files;
}

// The compiled-in tree's entity tags: the alphabet's is named, the others follow the file's place.
const std::string AlphabetTag = "\"26-letters\"";

// The double quotes are part of the tag, as HTTP writes it: hello.txt at index 0 gets "file-0"
// with its quotes.
std::string TagOf(const std::string& path, std::size_t index) {
  return path == "alphabet" ? AlphabetTag : "\"file-" + std::to_string(index) + "\"";
}

// Chooses the file system that SetUp builds and, where the two answer differently, the expectation
// a test uses.
enum class Tree { Embedded, Directory };

// A new tree and handler are built for each test, so a test may change its files, as the one that
// sets a modification time does. With the embedded tree nothing is written to dir_.
class FileServerTest : public ::testing::TestWithParam<Tree> {
 protected:
  void SetUp() override {
    if (GetParam() == Tree::Embedded) {
      const auto& files = TreeFiles();
      // The tags are all in place before the first entry is built from one, because a later
      // push_back could move the strings already in the vector.
      for (std::size_t i = 0; i < files.size(); ++i) tags_.push_back(TagOf(files[i].first, i));
      for (std::size_t i = 0; i < files.size(); ++i) embedded_.push_back({files[i].first, files[i].second, tags_[i]});
      fs_ = std::make_shared<platform::files::EmbeddedFileSystem>(embedded_);
    } else {
      for (const auto& [path, content] : TreeFiles()) dir_.write("public/" + path, content);
      // This file really exists beside the root, so a 404 for it shows that the path was held
      // inside the tree and not merely that nothing was there.
      dir_.write("secret.txt", "outside the tree\n");
      fs_ = std::make_shared<platform::files::DirectoryFileSystem>(dir_.path() + "/public");
    }
    handler_ = platform::files::FileServer(fs_);
  }

  // The handler's coroutine works on w and r, both of which outlive the run; the recorder is
  // handed back once RunCoroutine has returned.
  ResponseRecorder serve(const Request& r) const {
    ResponseRecorder w;
    testing_support::RunCoroutine(handler_(w, r));
    return w;
  }
  ResponseRecorder get(std::string_view target) const { return serve(MakeRequest("GET", target)); }
  ResponseRecorder getRange(std::string_view target, std::string range) const {
    Request r = MakeRequest("GET", target);
    r.headers.set("Range", range);
    return serve(r);
  }

  testing_support::TempDir dir_;
  std::vector<std::string> tags_;
  std::vector<EmbeddedFile> embedded_;
  std::shared_ptr<const platform::files::FileSystem> fs_;
  platform::http::Handler handler_;
};

// The name decides where it has a known extension: app.js is empty, so its type cannot come from
// its bytes. The names alphabet and blob have no extension, and their contents tell text from
// binary. The last path has a ".." that stays within the tree and leads to the file in odd.
TEST_P(FileServerTest, ServesFilesWithTheirContentType) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/hello.txt", "text/plain; charset=utf-8"}, {"hello.txt", "text/plain; charset=utf-8"},
      {"/site.css", "text/css; charset=utf-8"},    {"/app.js", "text/javascript; charset=utf-8"},
      {"/alphabet", "text/plain; charset=utf-8"},  {"/blob", "application/octet-stream"},
      {"/big.txt", "text/plain; charset=utf-8"},   {"/odd/sub/../a&b <c>.txt", "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) {
    ResponseRecorder w = get(c.path);
    EXPECT_EQ(w.status(), 200) << c.path;
    EXPECT_EQ(w.sentHeaders().get("Content-Type"), c.type) << c.path;
    EXPECT_EQ(w.sentHeaders().get("Content-Length"), std::to_string(w.body().size())) << c.path;
  }
  EXPECT_EQ(get("/big.txt").body(), BigContent());
  EXPECT_EQ(get("/app.js").body(), "");
  // Methods other than HEAD get the file just as GET does; the handler does not answer 405.
  for (const char* method : {"POST", "DELETE"})
    EXPECT_EQ(serve(MakeRequest(method, "/hello.txt")).body(), "hello, world\n");
  ResponseRecorder head = serve(MakeRequest("HEAD", "/big.txt"));
  EXPECT_EQ(head.body(), "");
  EXPECT_EQ(head.sentHeaders().get("Content-Length"), std::to_string(BigContent().size()));
}

// The fields of an answer but its Date, in which two answers a second apart differ.
platform::http::Headers WithoutDate(platform::http::Headers headers) {
  headers.erase("Date");
  return headers;
}

// What a HEAD answer sends of the body: its length, from Content-Length where the handler set it, else
// from the bytes written (the server counts them and leaves them out).
std::string LengthSent(const ResponseRecorder& w) {
  return std::string(w.sentHeaders().get("Content-Length").value_or(std::to_string(w.body().size())));
}

// The same request is served twice with just its method changed, so a difference can come from
// nothing else. The paths cover plain, large and empty files, an index, listings, redirects, a
// 404, a partial answer and, with bytes=30- on 26 bytes, a 416.
TEST_P(FileServerTest, HeadGetsTheStatusHeadersAndLengthOfGet) {
  struct Case {
    const char* path;
    const char* range;
  } cases[] = {
      {"/hello.txt", nullptr},    {"/big.txt", nullptr},
      {"/app.js", nullptr},       {"/docs/", nullptr},
      {"/odd/", nullptr},         {"", nullptr},
      {"/docs", nullptr},         {"/docs/index.html", nullptr},
      {"/missing", nullptr},      {"/alphabet", "bytes=2-4"},
      {"/alphabet", "bytes=30-"},
  };
  for (const auto& c : cases) {
    Request r = MakeRequest("GET", c.path);
    if (c.range != nullptr) r.headers.set("Range", c.range);
    ResponseRecorder get = serve(r);
    r.method = "HEAD";
    ResponseRecorder head = serve(r);
    EXPECT_EQ(head.status(), get.status()) << c.path;
    EXPECT_TRUE(WithoutDate(head.sentHeaders()) == WithoutDate(get.sentHeaders())) << c.path;
    EXPECT_EQ(LengthSent(head), LengthSent(get)) << c.path;
  }
}

// The file has 26 bytes, so the last position is 25. A suffix of 3 starts at 26 - 3 = 23, and an
// end of 100 is cut to 25. A start of 30 and a suffix of 0 select nothing, and with no other range
// left the answer is 416. The ranges 3-4 and 0-2 touch, so they are joined into 0-4 and sent as a
// single part.
TEST_P(FileServerTest, ByteRanges) {
  struct Case {
    const char* range;
    int status;
    const char* body;
    const char* contentRange;
  } cases[] = {
      {"bytes=2-4", 206, "cde", "bytes 2-4/26"},
      {"bytes=-3", 206, "xyz", "bytes 23-25/26"},
      {"bytes=24-", 206, "yz", "bytes 24-25/26"},
      {"bytes=20-100", 206, "uvwxyz", "bytes 20-25/26"},
      {"bytes=30-40,-0", 416, "416 Requested Range Not Satisfiable\n", "bytes */26"},
      {"bytes=5-3", 200, "abcdefghijklmnopqrstuvwxyz", nullptr},  // malformed: ignored
      {"lines=1-2", 200, "abcdefghijklmnopqrstuvwxyz", nullptr},
      {"bytes=0-25,0-25", 206, "abcdefghijklmnopqrstuvwxyz", "bytes 0-25/26"},  // merged into one
      {"bytes=3-4,0-2", 206, "abcde", "bytes 0-4/26"},
  };
  for (const auto& c : cases) {
    ResponseRecorder w = getRange("/alphabet", c.range);
    EXPECT_EQ(w.status(), c.status) << c.range;
    EXPECT_EQ(w.body(), c.body) << c.range;
    // A null contentRange means that the header must be absent, not empty.
    EXPECT_EQ(w.sentHeaders().get("Content-Range"),
              c.contentRange ? std::optional<std::string_view>(c.contentRange) : std::nullopt)
        << c.range;
  }
  ResponseRecorder big = getRange("/big.txt", "bytes=100000-100009");
  EXPECT_EQ(big.body(), BigContent().substr(100000, 10));
}

// Thousands of small ranges once gave a multipart answer many times the file, each part read apart.
TEST_P(FileServerTest, ARangeFloodGetsTheWholeFile) {
  // These are 16,001 copies of one range. Joined, they would be a single byte and a 206; the
  // expected 200 means that the ranges are counted as listed, before any joining.
  std::string flood = "bytes=0-0";
  for (int i = 0; i < 16000; ++i) flood += ",0-0";
  // One-byte ranges 1000 apart neither overlap nor touch, so they stay separate parts. The loop
  // starts at 1 because 0-0 is already there, which makes exactly MaxRanges. The case that adds
  // 150000-150000 is one over, and as that byte exists in the file, the count alone can be what
  // refuses it.
  std::string spread = "bytes=0-0";
  for (std::size_t i = 1; i < platform::files::detail::MaxRanges; ++i) {
    spread += "," + std::to_string(i * 1000) + "-" + std::to_string(i * 1000);
  }
  struct Case {
    std::string range;
    int status;
    std::size_t parts;
  } cases[] = {{flood, 200, 0}, {spread + ",150000-150000", 200, 0}, {spread, 206, platform::files::detail::MaxRanges}};
  for (const auto& c : cases) {
    ResponseRecorder w = getRange("/big.txt", c.range);
    EXPECT_EQ(w.status(), c.status) << c.range.size();
    if (c.status == 200) {
      EXPECT_EQ(w.body(), BigContent());
    }
    // Each part has one Content-Range line after its boundary. The file holds nothing but digits
    // and newlines, so the search cannot match inside the content, and a whole-file answer counts
    // 0.
    std::size_t parts = 0;
    for (auto at = w.body().find("\r\nContent-Range: "); at != std::string::npos;
         at = w.body().find("\r\nContent-Range: ", at + 1)) {
      ++parts;
    }
    EXPECT_EQ(parts, c.parts) << c.range.size();
  }
}

// The space after the comma is allowed, and 24- runs to the last byte, 25. The two ranges lie
// apart, so they are not joined.
TEST_P(FileServerTest, SeveralRangesGiveAMultipartBody) {
  ResponseRecorder w = getRange("/alphabet", "bytes=0-1, 24-");
  ASSERT_EQ(w.status(), 206);
  std::string type(w.sentHeaders().get("Content-Type").value_or(""));
  const std::string prefix = "multipart/byteranges; boundary=";
  // Stops the test here when the prefix is missing, since the boundary is cut from behind it and
  // substr throws on a shorter string.
  ASSERT_TRUE(type.starts_with(prefix)) << type;
  const std::string boundary = type.substr(prefix.size());
  EXPECT_EQ(w.body(), "--" + boundary +
                          "\r\nContent-Range: bytes 0-1/26\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nab"
                          "\r\n--" +
                          boundary +
                          "\r\nContent-Range: bytes 24-25/26\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nyz"
                          "\r\n--" +
                          boundary + "--\r\n");
  // The length covers the boundaries and part headers as well as the four bytes of the file.
  EXPECT_EQ(w.sentHeaders().get("Content-Length"), std::to_string(w.body().size()));
}

// A relative Location holds wherever the handler is mounted. The tree has no index.html at its
// root, yet that path redirects, so the name alone decides. For a:b the "./" is needed, because a
// client would read "a:b/" as a URL with the scheme a. A slash after a file's name leads back up
// to the file.
TEST_P(FileServerTest, RedirectsRelatively) {
  struct Case {
    const char* path;
    const char* query;
    const char* location;
  } cases[] = {
      {"/docs/index.html", "", "./"},  {"/index.html", "x=1", "./?x=1"}, {"/docs", "", "docs/"},
      {"/odd/sub", "a=b", "sub/?a=b"}, {"/a:b", "", "./a:b/"},           {"/hello.txt/", "", "../hello.txt"},
  };
  for (const auto& c : cases) {
    // The question mark is added just for a non-empty query, which the first character tells.
    ResponseRecorder w = serve(MakeRequest("GET", std::string(c.path) + (*c.query ? "?" : "") + c.query));
    EXPECT_EQ(w.status(), 301) << c.path;
    EXPECT_EQ(w.sentHeaders().get("Location"), c.location) << c.path;
  }
}

TEST_P(FileServerTest, DirectoriesServeTheirIndexOrAListing) {
  ResponseRecorder docs = get("/docs/");
  EXPECT_EQ(docs.status(), 200);
  EXPECT_EQ(docs.body(), "<h1>docs</h1>\n");
  EXPECT_EQ(docs.sentHeaders().get("Content-Type"), "text/html; charset=utf-8");

  ResponseRecorder odd = get("/odd/");
  EXPECT_EQ(odd.status(), 200);
  EXPECT_EQ(odd.sentHeaders().get("Content-Type"), "text/html; charset=utf-8");
  // The links and the shown names are escaped differently: the link has percent signs, spaces and
  // angle brackets percent-encoded, while the text has HTML entities. The ampersand is an entity
  // in both. A name with a colon gets "./" for the same reason as in the redirects, and a
  // directory ends in a slash.
  EXPECT_EQ(odd.body(),
            "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n"
            "<a href=\"100%25.txt\">100%.txt</a>\n"
            "<a href=\"a&amp;b%20%3Cc%3E.txt\">a&amp;b &lt;c&gt;.txt</a>\n"
            "<a href=\"sub/\">sub/</a>\n"
            "<a href=\"./x:y\">x:y</a>\n"
            "</pre>\n");

  ResponseRecorder root = get("");
  EXPECT_EQ(root.status(), 200);
  // The angle brackets around a name make the match cover the whole text of a link, not a part of
  // a longer name.
  for (const char* link : {">a:b/<", ">alphabet<", ">docs/<", ">odd/<", ">site.css<"}) {
    EXPECT_NE(root.body().find(link), std::string::npos) << link;
  }
}

TEST_P(FileServerTest, NothingOutsideTheTreeIsReachable) {
  for (const char* path : {"/../secret.txt", "../secret.txt", "/docs/../../secret.txt", "/..\\secret.txt",
                           "\\..\\secret.txt", "/missing", "/hello.txt/more"}) {
    ResponseRecorder w = get(path);
    EXPECT_EQ(w.status(), 404) << path;
    EXPECT_EQ(w.body(), "404 page not found\n") << path;
    EXPECT_EQ(w.sentHeaders().get("Content-Type"), "text/plain; charset=utf-8");
  }
  // The explicit length of 25 is 10 for the name, 1 for the NUL and 14 for the rest. Without it
  // the string would end at the NUL and ask for the existing hello.txt.
  ResponseRecorder nul = get(std::string("/hello.txt\0/../secret.txt", 25));
  EXPECT_EQ(nul.status(), 404);
  // Asks the file system directly, so that it has to hold these paths inside the root without help
  // from the handler. Failing to open is as good an outcome as opening the root.
  for (const char* name : {"../secret.txt", "/../../secret.txt", "..", "/docs/../.."}) {
    auto file = fs_->open(name);
    if (!file) continue;
    auto info = (*file)->stat();
    ASSERT_TRUE(info) << name;
    EXPECT_TRUE(info->isDirectory) << name;  // the root at most, never the file beside it
  }
}

// Without a modification time there is nothing to compare, so the embedded tree answers 200 even
// to a date in 2100.
TEST_P(FileServerTest, OnlyFilesWithATimeGetConditionalAnswers) {
  ResponseRecorder plain = get("/hello.txt");
  if (GetParam() == Tree::Embedded) {
    EXPECT_FALSE(plain.sentHeaders().has("Last-Modified"));
    Request r = MakeRequest("GET", "/hello.txt");
    r.headers.set("If-Modified-Since", "Fri, 31 Dec 2100 00:00:00 GMT");
    EXPECT_EQ(serve(r).status(), 200);
    return;
  }
  // Sun, 06 Nov 1994 08:49:37 GMT, with a fraction of a second the header cannot carry.
  const timespec times[2] = {{784111777, 500'000'000}, {784111777, 500'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir_.path() + "/public/alphabet").c_str(), times, 0), 0);
  // The half second is dropped. If it counted in comparisons, the file would look newer than the
  // very date sent for it, and a client repeating that date would not get a 304.
  EXPECT_EQ(get("/alphabet").sentHeaders().get("Last-Modified"), "Sun, 06 Nov 1994 08:49:37 GMT");

  // The first three dates use the three forms HTTP accepts, the third a second later than the
  // file. A date that cannot be parsed is ignored. If-Modified-Since counts for GET and HEAD but
  // not for POST, whereas If-Unmodified-Since also stops a PUT.
  struct Case {
    const char* method;
    const char* header;
    const char* value;
    int status;
  } cases[] = {
      {"GET", "If-Modified-Since", "Sun, 06 Nov 1994 08:49:37 GMT", 304},
      {"HEAD", "If-Modified-Since", "Sunday, 06-Nov-94 08:49:37 GMT", 304},
      {"GET", "If-Modified-Since", "Sun Nov  6 08:49:38 1994", 304},
      {"GET", "If-Modified-Since", "Sun, 06 Nov 1994 08:49:36 GMT", 200},
      {"GET", "If-Modified-Since", "yesterday", 200},
      {"POST", "If-Modified-Since", "Sun, 06 Nov 1994 08:49:37 GMT", 200},
      {"GET", "If-Unmodified-Since", "Sun, 06 Nov 1994 08:49:36 GMT", 412},
      {"PUT", "If-Unmodified-Since", "Sun, 06 Nov 1994 08:49:36 GMT", 412},
      {"GET", "If-Unmodified-Since", "Sun, 06 Nov 1994 08:49:37 GMT", 200},
  };
  for (const auto& c : cases) {
    Request r = MakeRequest(c.method, "/alphabet");
    r.headers.set(c.header, c.value);
    ResponseRecorder w = serve(r);
    EXPECT_EQ(w.status(), c.status) << c.method << " " << c.header << ": " << c.value;
    if (c.status != 200) {
      EXPECT_EQ(w.body(), "") << c.value;
    }
  }

  // With If-Range the range is honoured while the date is that of the file; with another date the
  // client's copy is out of date, and it gets all 26 letters instead of a piece that would not
  // fit.
  Request current = MakeRequest("GET", "/alphabet");
  current.headers.set("Range", "bytes=0-2");
  current.headers.set("If-Range", "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(serve(current).body(), "abc");
  Request stale = current;
  stale.headers.set("If-Range", "Sun, 06 Nov 1994 08:00:00 GMT");
  EXPECT_EQ(serve(stale).body(), Alphabet);
}

// The compiled-in files answer the conditions on their entity tags. The directory's files have no tag, so
// the same requests get what they would without those conditions.
TEST_P(FileServerTest, EntityTagConditions) {
  const bool embedded = GetParam() == Tree::Embedded;
  ResponseRecorder plain = get("/alphabet");
  EXPECT_EQ(plain.sentHeaders().get("ETag"), embedded ? std::optional<std::string_view>(AlphabetTag) : std::nullopt);
  if (embedded) {
    EXPECT_FALSE(plain.sentHeaders().has("Last-Modified"));
  }

  struct Answer {
    int status;
    std::string body;
  };
  const Answer whole{200, Alphabet}, notModified{304, ""}, failed{412, ""}, abc{206, "abc"};
  const std::pair<const char*, const char*> firstThree{"Range", "bytes=0-2"};
  // A weak tag (W/) satisfies If-None-Match but not If-Match or If-Range, which need a strong one.
  // A matching If-None-Match gives 304 to GET and HEAD and 412 to POST, and a failed If-Match wins
  // over it. If-None-Match also silences If-Modified-Since: by the date in 2100 alone a directory
  // file would be a 304, yet 200 is expected. Without a tag no If-Range tag can match, so the
  // directory drops the range.
  struct Case {
    const char* method;
    std::vector<std::pair<const char*, const char*>> headers;
    Answer compiledIn;
    Answer directory;
  } cases[] = {
      {"GET", {{"If-None-Match", "\"26-letters\""}}, notModified, whole},
      {"GET", {{"If-None-Match", "\"other\", \"26-letters\""}}, notModified, whole},
      {"GET", {{"If-None-Match", "W/\"26-letters\""}}, notModified, whole},
      {"GET", {{"If-None-Match", "*"}}, notModified, whole},
      {"GET", {{"If-None-Match", "\"other\""}, {"If-None-Match", "\"26-letters\""}}, notModified, whole},
      {"GET", {{"If-None-Match", "\"other\""}}, whole, whole},
      {"GET", {{"If-None-Match", "\"26-LETTERS\""}}, whole, whole},
      {"GET", {{"If-None-Match", "26-letters"}}, whole, whole},
      {"GET", {{"If-None-Match", "\"other\""}, {"If-Modified-Since", "Fri, 31 Dec 2100 00:00:00 GMT"}}, whole, whole},
      {"HEAD", {{"If-None-Match", "\"26-letters\""}}, {304, ""}, {200, ""}},
      {"POST", {{"If-None-Match", "\"26-letters\""}}, failed, whole},
      {"GET", {{"If-Match", "\"26-letters\""}}, whole, whole},
      {"GET", {{"If-Match", "*"}}, whole, whole},
      {"GET", {{"If-Match", "\"other\""}}, failed, whole},
      {"GET", {{"If-Match", "W/\"26-letters\""}}, failed, whole},
      {"GET", {{"If-Match", "\"other\""}, {"If-None-Match", "\"26-letters\""}}, failed, whole},
      {"GET", {firstThree, {"If-Range", "\"26-letters\""}}, abc, whole},
      {"GET", {firstThree, {"If-Range", "W/\"26-letters\""}}, whole, whole},
      {"GET", {firstThree, {"If-Range", "\"other\""}}, whole, whole},
      {"GET", {firstThree, {"If-Range", "Sun, 06 Nov 1994 08:49:37 GMT"}}, whole, whole},
      {"GET", {firstThree, {"If-None-Match", "\"26-letters\""}, {"If-Range", "\"26-letters\""}}, notModified, whole},
      {"GET", {firstThree, {"If-None-Match", "\"other\""}, {"If-Range", "\"26-letters\""}}, abc, whole},
      {"HEAD", {firstThree, {"If-Range", "\"26-letters\""}}, {206, ""}, {200, ""}},
  };
  for (const auto& c : cases) {
    Request r = MakeRequest(c.method, "/alphabet");
    std::string described = c.method;
    for (const auto& [name, value] : c.headers) {
      // One case sends If-None-Match twice with the matching tag second, so the fields are added
      // rather than set, and the handler has to look at both.
      r.headers.add(name, value);
      described += std::string(" ") + name + ": " + value;
    }
    ResponseRecorder w = serve(r);
    const Answer& expected = embedded ? c.compiledIn : c.directory;
    EXPECT_EQ(w.status(), expected.status) << described;
    EXPECT_EQ(w.body(), expected.body) << described;
    // Reached with the embedded tree alone, as no directory answer here is a 304. The tag is kept
    // so that the client can tell which copy is still good, while the fields describing a body are
    // left out.
    if (w.status() == 304) {
      EXPECT_EQ(w.sentHeaders().get("ETag"), AlphabetTag) << described;
      EXPECT_FALSE(w.sentHeaders().has("Content-Type")) << described;
      EXPECT_FALSE(w.sentHeaders().has("Content-Length")) << described;
    }
  }
}

// The generator puts the tree's name at the end of the test's name, as in
// BothTrees/FileServerTest.ByteRanges/Embedded, which a filter can select.
INSTANTIATE_TEST_SUITE_P(BothTrees, FileServerTest, ::testing::Values(Tree::Embedded, Tree::Directory),
                         [](const auto& info) { return info.param == Tree::Embedded ? "Embedded" : "Directory"; });

// The working directory as it was, restored whatever the test does.
class WorkingDirectory {
 public:
  WorkingDirectory() : saved_(std::filesystem::current_path()) {}
  ~WorkingDirectory() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

TEST(DirectoryFileServer, RootIsTakenFromTheWorkingDirectoryOnEveryRequest) {
  testing_support::TempDir dir;
  // Declared after dir so that it is destroyed first: the process leaves the temporary directory
  // before that directory goes.
  WorkingDirectory restore;
  std::filesystem::current_path(dir.path());
  // The relative root does not exist yet. The same handler answers 404 now and serves the index
  // once the directory is there, so the root cannot have been looked up just once, at
  // construction.
  auto handler = platform::files::FileServer(std::make_shared<platform::files::DirectoryFileSystem>("public"));
  ResponseRecorder missing;
  testing_support::RunCoroutine(handler(missing, MakeRequest("GET", "/")));
  EXPECT_EQ(missing.status(), 404);
  EXPECT_EQ(missing.body(), "404 page not found\n");

  dir.write("public/index.html", "<p>now here</p>\n");
  ResponseRecorder present;
  testing_support::RunCoroutine(handler(present, MakeRequest("GET", "/")));
  EXPECT_EQ(present.status(), 200);
  EXPECT_EQ(present.body(), "<p>now here</p>\n");

  auto workingDirectory = platform::files::FileServer(std::make_shared<platform::files::DirectoryFileSystem>(""));
  ResponseRecorder listing;
  testing_support::RunCoroutine(workingDirectory(listing, MakeRequest("GET", "/")));
  EXPECT_NE(listing.body().find("<a href=\"public/\">public/</a>"), std::string::npos) << listing.body();
}

// No descriptor left to open the file with: lowers this process's limit to the descriptors in use.
class DescriptorsExhausted {
 public:
  DescriptorsExhausted() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    // dup returns the lowest free number, and the limit is one above the highest number that may
    // be opened. If 0 to 9 are in use, dup gives 10, and a limit of 10 leaves no number for the
    // next open. Descriptors already open keep working.
    int lowestFree = ::dup(0);
    ::close(lowestFree);
    // Just the soft limit is lowered; the hard limit stays, so the destructor may raise it again
    // without special rights.
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~DescriptorsExhausted() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

TEST(DirectoryFileServer, NotesTheDescriptorLimitLikeAFailedAccept) {
  testing_support::TempDir dir;
  dir.write("public/a.txt", "a");
  auto handler =
      platform::files::FileServer(std::make_shared<platform::files::DirectoryFileSystem>(dir.path() + "/public"));
  Request r = MakeRequest("GET", "/a.txt");
  // The target differs from the path, as behind a mount that strips /static. The log line must
  // show the target the client asked for and, after open, the path within the tree.
  r.target = "/static/a.txt";
  r.remoteAddress = "127.0.0.1:4000";
  log_test::CapturedStandardError stderrText;
  ResponseRecorder w;
  {
    // The inner block gives the descriptors back before the checks below run.
    DescriptorsExhausted exhausted;
    testing_support::RunCoroutine(handler(w, r));
  }
  EXPECT_EQ(w.status(), 500);
  EXPECT_EQ(w.body(), "500 Internal Server Error\n");
  // The pattern has to match the whole captured text, so exactly one line may be written; just its
  // date and time are left open.
  EXPECT_THAT(stderrText.text(), testing::MatchesRegex("[0-9/]{10} [0-9:]{8} http: GET /static/a.txt from "
                                                       "127.0.0.1:4000: open /a.txt: Too many open files\n"));
}

// Runs the work in a child process, as the user nobody when this process is root (permissions do not
// bind root), and returns what it returned; nothing when the child failed.
std::optional<std::string> RunUnprivileged(const passwd* nobody, const std::function<std::string()>& work) {
  int ends[2];
  if (::pipe(ends) != 0) return std::nullopt;
  pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    // The order matters: groups and group id are changed while the process is still root, because
    // after setuid it would no longer be permitted to. A process that is not root has nothing to
    // drop and goes on as it is.
    bool dropped = ::geteuid() != 0 || (nobody != nullptr && ::setgroups(0, nullptr) == 0 &&
                                        ::setgid(nobody->pw_gid) == 0 && ::setuid(nobody->pw_uid) == 0);
    if (!dropped) ::_exit(1);
    std::string result = work();
    // A short write counts as a failure. The child leaves through _exit, which runs no destructors
    // or exit handlers, so it cannot remove the temporary directory the parent still uses or
    // report tests of its own.
    bool written = ::write(ends[1], result.data(), result.size()) == static_cast<ssize_t>(result.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(ends[1]);
  std::string result;
  char buffer[4096];
  // The read ends when no write end is open any more, which is why the parent has closed its own.
  // Reading comes before waiting, so a child with more output than the pipe holds is not left
  // blocked while the parent waits for it.
  for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) result.append(buffer, static_cast<std::size_t>(n));
  ::close(ends[0]);
  int status = 0;
  // After a failed fork no writer is left, so the loop above ends at once and the negative child
  // is caught here before waitpid is called with it.
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return result;
}

TEST(DirectoryFileServer, DeniedEntriesGet403) {
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() == 0 && nobody == nullptr) GTEST_SKIP() << "no user nobody to drop root's rights to";
  testing_support::TempDir dir;
  std::string locked = dir.write("locked.txt", "x");
  std::string open = dir.write("open.txt", "y");
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  // Everyone may read the rest of the tree, so that only the locked file is denied.
  ASSERT_EQ(::chmod(open.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  auto handler = platform::files::FileServer(std::make_shared<platform::files::DirectoryFileSystem>(dir.path()));
  // The forked child has its own copy of the handler, so the reference stays good there. A failed
  // expectation in the child would not reach this process, so the child returns its answers as
  // text to be compared below.
  auto answers = RunUnprivileged(nobody, [&handler] {
    std::string answers;
    for (const char* target : {"/locked.txt", "/open.txt"}) {
      ResponseRecorder w;
      testing_support::RunCoroutine(handler(w, MakeRequest("GET", target)));
      answers += std::to_string(w.status()) + " " + w.body() + "|";
    }
    return answers;
  });
  // Each answer is the status, a space, the body and a bar. The 200 for the second file shows that
  // the denial comes from the file's own mode and not from the directory. A child that failed
  // gives no value and so fails the comparison.
  EXPECT_EQ(answers, "403 403 Forbidden\n|200 y|");
}

}  // namespace
