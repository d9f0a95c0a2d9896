// The connection string inkdrop connects with: read-write unless the configuration or the
// environment chooses the kind of session.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <map>
#include <memory>
#include <string>

#include "cmd/inkdrop/session_target.hpp"

namespace {

using Options = std::map<std::string, std::string>;

// The options that a connection string sets, as libpq reads them.
Options Parsed(const std::string& conninfo) {
  char* error = nullptr;
  std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(PQconninfoParse(conninfo.c_str(), &error),
                                                                       &PQconninfoFree);
  if (error != nullptr) PQfreemem(error);
  EXPECT_TRUE(options) << conninfo;
  Options set;
  for (auto* option = options.get(); option != nullptr && option->keyword != nullptr; ++option) {
    if (option->val != nullptr) set[option->keyword] = option->val;
  }
  return set;
}

TEST(SessionTarget, AddsReadWriteAndKeepsEveryOtherSetting) {
  const std::string cases[] = {
      "",
      "host=127.0.0.1,127.0.0.1 port=5433,5434 dbname=quillnest sslmode=disable",
      "password='it\\'s a \\\\ secret' dbname = 'my blog' application_name=inkdrop",
      "postgresql://author:p%40ss@db1:5433,db2:5434/blog?sslmode=disable&application_name=a%20b",
      "postgres:///quillnest?host=/var/run/postgresql",
  };
  for (const std::string& conninfo : cases) {
    const std::string result = inkdrop::WithReadWriteSession(conninfo, false);
    Options expected = Parsed(conninfo);
    expected["target_session_attrs"] = "read-write";
    EXPECT_EQ(Parsed(result), expected) << conninfo << " became " << result;
  }
}

TEST(SessionTarget, LeavesAStringAloneWhenTheSessionIsChosenOrItCannotBeParsed) {
  struct Case {
    std::string conninfo;
    bool environmentChooses;
  } cases[] = {
      {"host=a,b target_session_attrs=any", false},
      {"postgresql://a,b/blog?target_session_attrs=prefer-standby", false},
      {"host=a,b dbname=blog", true},
      {"", true},
      {"host=a port", false},
      {"host='unterminated", false},
      {"postgresql://[::1/blog", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inkdrop::WithReadWriteSession(c.conninfo, c.environmentChooses), c.conninfo) << c.conninfo;
  }
}

}  // namespace
