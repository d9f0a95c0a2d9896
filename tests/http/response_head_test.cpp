/*
 * Checks the serialized head byte for byte: each CR or LF in a value turns into one space, so a
 * value cannot begin a field of its own, and fields with unusable names are left out.
 */
#include <gtest/gtest.h>

#include "platform/http/detail/response_head.hpp"

namespace {

using platform::http::Headers;
using platform::http::detail::SerializeHead;

TEST(ResponseHead, WritesTheStatusLineAndEveryValidFieldWithLineBreaksAsSpaces) {
  struct Case {
    const char* value;
    const char* sent;
  } cases[] = {
      {"plain", "plain"},   {"", ""}, {"a\r\nSet-Cookie: x=1", "a  Set-Cookie: x=1"}, {"\nb\rc\r", " b c "},
      {"\r\n\r\n", "    "},
  };
  for (const auto& c : cases) {
    Headers headers;
    headers.add("X-Value", c.value);
    headers.add("Bad Name", "dropped");
    headers.add("", "dropped");
    EXPECT_EQ(SerializeHead(11, 200, headers), std::string("HTTP/1.1 200 OK\r\nX-Value: ") + c.sent + "\r\n\r\n")
        << c.value;
  }
  // A code without a known reason phrase gets a generated one.
  EXPECT_EQ(SerializeHead(10, 299, Headers()), "HTTP/1.0 299 status code 299\r\n\r\n");
}

}  // namespace
