#include "data/post.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Post, PreviewCutsTheContentAtPreviewLenBytes) {
  struct Case {
    std::string content;
    std::string preview;
  } cases[] = {
      {"", ""},
      {"<p>short</p>", "<p>short</p>"},
      {std::string(255, 'a'), std::string(255, 'a')},
      {std::string(256, 'a'), std::string(255, 'a')},
      // A two-byte character that straddles the cut keeps only its first byte; a tag is cut mid-way.
      {std::string(254, 'a') + "\xc3\xa9", std::string(254, 'a') + "\xc3"},
      {std::string(250, 'a') + "<strong>", std::string(250, 'a') + "<stro"},
  };
  for (const auto& c : cases) {
    data::Post post;
    post.Content.html = c.content;
    EXPECT_EQ(post.Preview().html, c.preview) << c.content.size();
  }
}

}  // namespace
