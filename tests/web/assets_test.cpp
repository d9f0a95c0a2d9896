// The file set compiled into the server, the page map and the frame list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "web/web.hpp"

namespace {

std::string SourceFile(const std::string& path) {
  const char* root = std::getenv("QUILLNEST_SOURCE_DIR");
  std::ifstream in(std::string(root == nullptr ? "." : root) + "/" + path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Assets, HoldExactlyTheEightFiles) {
  std::vector<std::string> paths;
  for (const auto& file : web::AssetFiles()) paths.emplace_back(file.path);
  std::ranges::sort(paths);
  EXPECT_EQ(paths, (std::vector<std::string>{"css/pico.min.css", "js/htmx.min.js", "templates/about.html",
                                             "templates/error.html", "templates/layout.html", "templates/nav.html",
                                             "templates/page.html", "templates/post.html"}));
}

TEST(Assets, StylesheetScriptAndTemplatesByteForByte) {
  auto pico = web::ReadAsset("css/pico.min.css");
  ASSERT_TRUE(pico);
  EXPECT_EQ(pico->size(), 82194u);
  EXPECT_TRUE(pico->starts_with("@charset \"UTF-8\";/*!\n * Pico CSS ✨ v2.0.6"));
  auto htmx = web::ReadAsset("js/htmx.min.js");
  ASSERT_TRUE(htmx);
  EXPECT_TRUE(htmx->empty());
  for (const char* name : {"layout", "nav", "page", "post", "about", "error"}) {
    std::string path = std::string("templates/") + name + ".html";
    auto text = web::ReadAsset(path);
    ASSERT_TRUE(text) << path;
    EXPECT_EQ(*text, SourceFile("web/" + path)) << path;
  }
}

// Each file's entity tag is the first 32 hexadecimal digits of its bytes' SHA-256, quoted: files with
// other bytes get other tags, and the same bytes get the same tag from every build.
TEST(Assets, EachFileCarriesATagOfItsBytes) {
  std::set<std::string_view> tags;
  for (const auto& file : web::AssetFiles()) {
    ASSERT_EQ(file.etag.size(), 34u) << file.path;
    EXPECT_TRUE(file.etag.starts_with('"') && file.etag.ends_with('"')) << file.etag;
    EXPECT_EQ(file.etag.substr(1, 32).find_first_not_of("0123456789abcdef"), std::string_view::npos) << file.etag;
    EXPECT_TRUE(tags.insert(file.etag).second) << file.path << " shares its tag";
  }
  auto tagOf = [](std::string_view path) {
    auto files = web::AssetFiles();
    auto found = std::ranges::find(files, path, &platform::embed::EmbeddedFile::path);
    return found == files.end() ? std::string_view() : found->etag;
  };
  EXPECT_EQ(tagOf("css/pico.min.css"), "\"dd5fd5591afd81ee21dcc117ad85c014\"");
  EXPECT_EQ(tagOf("js/htmx.min.js"), "\"e3b0c44298fc1c149afbf4c8996fb924\"");  // no bytes
}

TEST(Assets, OnlySetPathsAreFound) {
  for (const char* path : {"", "/css/pico.min.css", "css", "css/", "templates", "pico.min.css", "css/pico.min.css/",
                           "templates/../css/pico.min.css"}) {
    EXPECT_FALSE(web::ReadAsset(path)) << path;
  }
}

bool Defines(std::string_view text, std::string_view name) {
  return text.find("{{ define \"" + std::string(name) + "\" }}") != std::string_view::npos;
}

// Every page is rendered from the frame and its own template: the frame's first file defines the
// "layout" that is executed, and each page's template fills its "content", which the frame leaves open.
TEST(Assets, EachPageTemplateFillsTheFrame) {
  const std::vector<std::string> frame = web::LayoutPages();
  ASSERT_FALSE(frame.empty());
  EXPECT_TRUE(Defines(web::ReadAsset(frame.front()).value_or(""), "layout")) << frame.front();
  std::set<std::string> used(frame.begin(), frame.end());
  for (const std::string& file : frame) {
    auto text = web::ReadAsset(file);
    ASSERT_TRUE(text) << file;
    EXPECT_FALSE(Defines(*text, "content")) << file;
  }
  for (const char* page : {"/page", "/post/read", "/about", "/error"}) {
    auto entry = web::Pages().find(page);
    ASSERT_NE(entry, web::Pages().end()) << page;
    auto text = web::ReadAsset(entry->second);
    ASSERT_TRUE(text) << entry->second;
    EXPECT_TRUE(Defines(*text, "content")) << entry->second;
    EXPECT_TRUE(used.insert(entry->second).second) << entry->second << " serves two pages or is in the frame";
  }
  // No template of the set is left unused.
  for (const auto& file : web::AssetFiles()) {
    if (file.path.starts_with("templates/")) EXPECT_TRUE(used.contains(std::string(file.path))) << file.path;
  }
}

}  // namespace
