#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors/error.hpp"
#include "posts/page_reader.hpp"
#include "posts/post.hpp"
#include "posts/post_reader.hpp"

// The readers' stand-ins for the handlers' tests and the fuzzers: four sample posts in memory, and
// failures set by the test.
namespace testing_support {

// Sample post number id: "Post <id>", "<p>Body of post <id></p>", by user 1, with a UUID that ends in
// the number's last digit.
inline posts::Post SamplePost(std::int64_t id) {
  posts::Post post;
  post.Id = id;
  post.Title = "Post " + std::to_string(id);
  post.Content = "<p>Body of post " + std::to_string(id) + "</p>";
  post.Uuid = "00000000-0000-4000-8000-00000000000" + std::to_string(id % 10);
  post.UserId = 1;
  return post;
}

// Finds the sample post whose number is the last digit of a UUID-long id ("no such post" for an id of
// another length), or gives the failure set beforehand. Counts its calls.
class FakePostReader : public posts::PostReader {
 public:
  boost::asio::awaitable<platform::Result<posts::Post>> PostByUUID(std::string uuid) override {
    ++calls;
    if (failure) co_return platform::Fail(*failure);
    if (uuid.size() != 36) co_return platform::Fail("no such post");
    co_return SamplePost(uuid.back() - '0');
  }

  std::optional<std::string> failure;
  std::size_t calls = 0;
};

// Sample posts 4 to 1, newest first, on two listing pages of two ("page does not exist" for any
// other page), or the failure set beforehand for each call. Notes every call in calls: "P<page>" for
// PostsByPage, "M" for MaxPages, "N<count>" for newestPosts.
class FakePageReader : public posts::PageReader {
 public:
  boost::asio::awaitable<platform::Result<std::vector<posts::Post>>> PostsByPage(std::int64_t page) override {
    calls += "P" + std::to_string(page);
    if (pageFailure) co_return platform::Fail(*pageFailure);
    if (page < 1 || page > 2) co_return platform::Fail("page does not exist");
    co_return std::vector<posts::Post>{SamplePost(6 - 2 * page), SamplePost(5 - 2 * page)};
  }
  boost::asio::awaitable<platform::Result<std::int64_t>> MaxPages() override {
    calls += "M";
    if (maxFailure) co_return platform::Fail(*maxFailure);
    co_return 2;
  }
  boost::asio::awaitable<platform::Result<std::vector<posts::Post>>> newestPosts(std::int64_t count) override {
    calls += "N" + std::to_string(count);
    if (newestFailure) co_return platform::Fail(*newestFailure);
    std::vector<posts::Post> newest;
    for (std::int64_t id = 4; id >= 1 && static_cast<std::int64_t>(newest.size()) < count; --id) {
      newest.push_back(SamplePost(id));
    }
    co_return newest;
  }

  std::optional<std::string> pageFailure;
  std::optional<std::string> maxFailure;
  std::optional<std::string> newestFailure;
  std::string calls;
};

}  // namespace testing_support
