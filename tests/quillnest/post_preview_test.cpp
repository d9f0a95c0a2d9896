#include "quillnest/page_values.hpp"

#include <gtest/gtest.h>

namespace {

TEST(PostPreview, HoldsAtMostPreviewLenBytesOfTheContent) {
  struct Case {
    std::string content;
    std::string preview;
  } cases[] = {
      {"", ""},
      {"<p>short</p>", "<p>short</p>"},
      {std::string(255, 'a'), std::string(255, 'a')},
      {std::string(256, 'a'), std::string(255, 'a')},
      // Content of 255 bytes is whole even where it ends inside a tag.
      {std::string(250, 'a') + "<stro", std::string(250, 'a') + "<stro"},
      // A character or a tag that straddles the cut goes whole.
      {std::string(254, 'a') + "\xc3\xa9", std::string(254, 'a')},
      {std::string(250, 'a') + "<strong>", std::string(250, 'a')},
      {"<p>" + std::string(300, 'a') + "</p>", "<p>" + std::string(252, 'a') + "</p>"},
  };
  for (const auto& c : cases) {
    posts::Post post;
    post.Content = c.content;
    EXPECT_EQ(quillnest::PostPreview(post).html, c.preview) << c.content.size();
  }
}

}  // namespace
