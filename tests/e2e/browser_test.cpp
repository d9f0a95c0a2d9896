// The run command's sample posts in a real browser: headless Chromium loads the listing pages and
// dumps the document it built, whose structure shows whether a preview broke the page around it. One
// sample is Markdown, whose preview ends inside the table that inkdrop made of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/server_process.hpp"

namespace {

std::string ReadSource(const std::string& relative) {
  std::ifstream in(testing_support::SourceDir() + "/" + relative, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// The elements of a serialized document with the chain of elements around each, for example
// "html>body>main" around the articles of a listing. The serializer closes every element that is not
// void and escapes "<" in text, so the tags alone give the tree.
struct Element {
  std::string tag;  // the start tag as written, "<a href=\"/page?id=2\">"
  std::string parents;
};

bool IsVoid(const std::string& name) {
  for (const char* v :
       {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"}) {
    if (name == v) return true;
  }
  return false;
}

std::vector<Element> ElementsOf(const std::string& dom) {
  std::vector<Element> elements;
  std::vector<std::string> open;
  for (std::size_t at = dom.find('<'); at != std::string::npos; at = dom.find('<', at + 1)) {
    if (dom.compare(at, 4, "<!--") == 0) {
      at = dom.find("-->", at);
      if (at == std::string::npos) break;
      continue;
    }
    std::size_t end = at + 1;
    for (char quote = 0; end < dom.size() && (quote != 0 || dom[end] != '>'); ++end) {
      if (quote == 0 && (dom[end] == '"' || dom[end] == '\''))
        quote = dom[end];
      else if (dom[end] == quote)
        quote = 0;
    }
    const std::string tag = dom.substr(at, end + 1 - at);
    const std::size_t nameEnd = tag.find_first_of(" >/", 1);
    if (tag[1] == '/') {
      if (!open.empty()) open.pop_back();
    } else if (tag[1] != '!') {
      std::string parents;
      for (const std::string& name : open) parents += (parents.empty() ? "" : ">") + name;
      const std::string name = tag.substr(1, nameEnd - 1);
      elements.push_back({tag, parents});
      if (!IsVoid(name)) open.push_back(name);
    }
    at = end;
  }
  return elements;
}

// Headless Chromium on a profile of its own, printing the document it built from the URL.
testing_support::Completed DumpDom(const testing_support::TempDir& profile, const std::string& url,
                                   std::vector<std::string> extraArguments = {}) {
  std::vector<std::string> arguments = {"--headless",
                                        "--no-sandbox",
                                        "--disable-gpu",
                                        "--disable-quic",
                                        "--no-first-run",
                                        "--disable-background-networking",
                                        "--disable-component-update",
                                        "--disable-sync",
                                        "--user-data-dir=" + profile.path()};
  arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
  arguments.insert(arguments.end(), {"--dump-dom", url});
  return testing_support::RunToEnd({
      .program = "/usr/bin/chromium",
      .arguments = arguments,
      .environment = {{"HOME", profile.path()}},
  });
}

std::vector<std::string> ParentsOf(const std::vector<Element>& elements, const std::string& tagStart) {
  std::vector<std::string> parents;
  for (const Element& element : elements) {
    if (element.tag.starts_with(tagStart)) parents.push_back(element.parents);
  }
  return parents;
}

TEST(Browser, TheSampleListingShowsEveryArticleBesideTheOthers) {
  testing_support::TestDatabase database;
  testing_support::TempDir home;
  home.write("etc/quillnest.toml", "DBConnect = \"" + database.dsn() + "\"\n");
  // As the run command adds them: four dated posts, then the welcome post dated now.
  const struct {
    const char* file;
    const char* title;
    const char* created;
    bool markdown = false;
  } samples[] = {{"pagination.html", "Three posts a page", "2026-01-05"},
                 {"static-files.html", "Serving your own files", "2026-02-14"},
                 {"configuration.html", "One file to configure it all", "2026-03-21"},
                 {"markdown.md", "Writing in Markdown", "2026-04-18", true},
                 {"welcome.html", "Welcome to quillnest", ""}};
  for (const auto& sample : samples) {
    const std::string file = home.write(sample.file, ReadSource(std::string("scripts/samples/") + sample.file));
    std::vector<std::string> arguments = {"--file", file, "--title", sample.title, "--created", sample.created};
    if (sample.markdown) arguments.emplace_back("--markdown");
    auto added = testing_support::RunToEnd({
        .program = testing_support::BinaryDir() + "/bin/inkdrop",
        .arguments = arguments,
        .environment = {{"QUILLNEST_HOME", home.path()}},
    });
    ASSERT_EQ(added.status, 0) << added.err;
  }
  testing_support::ServerProcess server({.dsn = database.dsn()});
  ASSERT_TRUE(server.ready()) << server.log();

  const struct {
    const char* page;
    std::size_t articles;
  } pages[] = {{"1", 3}, {"2", 2}};
  std::vector<std::string> tables;
  std::vector<std::string> tableCells;
  for (const auto& page : pages) {
    SCOPED_TRACE(std::string("page ") + page.page);
    testing_support::TempDir profile;
    auto browser =
        DumpDom(profile, "http://127.0.0.1:" + std::to_string(server.port()) + "/page?id=" + std::string(page.page));
    ASSERT_EQ(browser.status, 0) << browser.err;
    const std::vector<Element> elements = ElementsOf(browser.out);
    ASSERT_FALSE(elements.empty()) << browser.out;

    EXPECT_EQ(ParentsOf(elements, "<article"), std::vector<std::string>(page.articles, "html>body>main"))
        << browser.out;
    EXPECT_EQ(ParentsOf(elements, "<h2"), std::vector<std::string>(page.articles, "html>body>main>article"));
    std::vector<std::string> continueLinks;
    for (const Element& element : elements) {
      if (element.tag.starts_with("<a href=\"/post/read") && element.parents.ends_with(">em")) {
        continueLinks.push_back(element.parents);
      }
    }
    EXPECT_EQ(continueLinks, std::vector<std::string>(page.articles, "html>body>main>article>span>p>strong>em"));
    for (const std::string& parents : ParentsOf(elements, "<a href=\"/page?id=")) {
      EXPECT_EQ(parents, "html>body>main") << "pagination links stand after the articles";
    }
    std::ranges::copy(ParentsOf(elements, "<table"), std::back_inserter(tables));
    std::ranges::copy(ParentsOf(elements, "<th>"), std::back_inserter(tableCells));
    std::ranges::copy(ParentsOf(elements, "<td>"), std::back_inserter(tableCells));
  }
  EXPECT_EQ(tables, std::vector<std::string>{"html>body>main>article"}) << "the Markdown post's table";
  ASSERT_FALSE(tableCells.empty());
  for (const std::string& parents : tableCells) {
    EXPECT_TRUE(parents == "html>body>main>article>table>thead>tr" ||
                parents == "html>body>main>article>table>tbody>tr")
        << parents;
  }
}

// A page of the server's own origin (under /static/) that opens one listing page and then the next in a
// frame, and writes down how many bytes each load transferred for the stylesheet, as the browser's
// resource timing counts them: the body and its headers when it came from the server, the headers
// alone when the server answered 304, nothing when the browser's cache answered.
constexpr const char* TwoListingsPage = R"(<!doctype html>
<pre id="sizes"></pre>
<script>
const pages = ["/page?id=1", "/page?id=2"];
const sizes = [];
const frame = document.createElement("iframe");
frame.onload = () => {
  const entries = frame.contentWindow.performance.getEntriesByName(location.origin + "/assets/css/pico.min.css");
  sizes.push(entries.length === 0 ? "none" : String(entries[0].transferSize));
  if (sizes.length < pages.length) {
    frame.src = pages[sizes.length];
  } else {
    document.getElementById("sizes").textContent = "stylesheet " + sizes.join(" ");
  }
};
frame.src = pages[0];
document.body.append(frame);
</script>
)";

TEST(Browser, TheSecondListingDoesNotFetchTheStylesheetAgain) {
  testing_support::TestDatabase database;
  database.exec(
      "insert into posts (content, created_at, title, user_id, uuid) select '<p>Post ' || n || '</p>', "
      "'2026-01-01'::timestamptz + n * interval '1 day', 'Post ' || n, 1, gen_random_uuid() "
      "from generate_series(1, 4) as n");
  testing_support::ServerProcess server({.dsn = database.dsn()});
  ASSERT_TRUE(server.ready()) << server.log();
  server.workDir().write("public/two-listings.html", TwoListingsPage);

  testing_support::TempDir profile;
  // Virtual time lets the frame's two loads finish before the document is printed.
  auto browser = DumpDom(profile, "http://127.0.0.1:" + std::to_string(server.port()) + "/static/two-listings.html",
                         {"--virtual-time-budget=30000"});
  ASSERT_EQ(browser.status, 0) << browser.err;
  const std::string written = "<pre id=\"sizes\">stylesheet ";
  const std::size_t at = browser.out.find(written);
  ASSERT_NE(at, std::string::npos) << browser.out;
  std::istringstream sizes(browser.out.substr(at + written.size()));
  long long first = -1;
  long long second = -1;
  sizes >> first >> second;
  ASSERT_FALSE(sizes.fail()) << browser.out;
  const long long stylesheetBytes = 82194;
  EXPECT_GT(first, stylesheetBytes) << "the first listing fetches the stylesheet";
  EXPECT_GE(second, 0);
  EXPECT_LT(second, stylesheetBytes) << "the second listing revalidates it or takes it from the cache";
}

}  // namespace
