// The file set compiled into the server, the page map and the frame list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "web/web.hpp"

namespace {

std::string sourceFile(const std::string& path) {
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
    EXPECT_EQ(*text, sourceFile("web/" + path)) << path;
  }
}

TEST(Assets, OnlySetPathsAreFound) {
  for (const char* path : {"", "/css/pico.min.css", "css", "css/", "templates", "pico.min.css", "css/pico.min.css/",
                           "templates/../css/pico.min.css"}) {
    EXPECT_FALSE(web::ReadAsset(path)) << path;
  }
}

TEST(Assets, PageMapAndFrame) {
  EXPECT_EQ(web::Pages(), (web::PageMap{{"/page", "templates/page.html"},
                                        {"/post/read", "templates/post.html"},
                                        {"/about", "templates/about.html"},
                                        {"/error", "templates/error.html"}}));
  EXPECT_EQ(web::LayoutPages(), (std::vector<std::string>{"templates/layout.html", "templates/nav.html"}));
}

}  // namespace
