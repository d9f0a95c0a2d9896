#include <gtest/gtest.h>

#include "platform/http/request.hpp"

namespace {

using platform::http::Request;

TEST(RequestQueryValue, TakesTheFirstDecodedValue) {
  struct Case {
    const char* query;
    const char* expected;
  } cases[] = {
      {"id=2", "2"}, {"id=2&id=3", "2"},   {"x=1&id=a+b", "a b"}, {"id=%41%2b", "A+"}, {"", ""},
      {"id", ""},    {"id=%zz&id=7", "7"}, {"id;x=1&id=5", "5"},  {"ID=1", ""},        {"id=%", ""},
  };
  for (const auto& c : cases) {
    Request r;
    r.rawQuery = c.query;
    EXPECT_EQ(r.queryValue("id"), c.expected) << c.query;
  }
}

}  // namespace
