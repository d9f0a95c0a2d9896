#include "cmd/inkdrop/session_target.hpp"

#include <libpq-fe.h>

#include <memory>
#include <string_view>

namespace inkdrop {

namespace {

struct FreeOptions {
  void operator()(PQconninfoOption* options) const noexcept { PQconninfoFree(options); }
};
using ParsedOptions = std::unique_ptr<PQconninfoOption, FreeOptions>;

struct FreeMessage {
  void operator()(char* message) const noexcept { PQfreemem(message); }
};

ParsedOptions Parse(const std::string& conninfo) {
  char* error = nullptr;
  ParsedOptions options(PQconninfoParse(conninfo.c_str(), &error));
  std::unique_ptr<char, FreeMessage> discarded(error);
  return options;
}

// keyword='value' with backslashes and single quotes escaped, as libpq reads it.
std::string KeywordValue(std::string_view keyword, std::string_view value) {
  std::string text(keyword);
  text += "='";
  for (char c : value) {
    if (c == '\\' || c == '\'') text += '\\';
    text += c;
  }
  return text + "'";
}

}  // namespace

std::string WithReadWriteSession(const std::string& conninfo, bool environmentChoosesSession) {
  if (environmentChoosesSession) return conninfo;
  ParsedOptions options = Parse(conninfo);
  if (!options) return conninfo;
  // The parsed options cover both forms, keyword=value pairs and a URI, so the result is written as
  // pairs whatever the form of the original.
  std::string rewritten;
  for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
    if (option->val == nullptr) continue;
    if (std::string_view(option->keyword) == "target_session_attrs") return conninfo;
    rewritten += KeywordValue(option->keyword, option->val) + " ";
  }
  return rewritten + "target_session_attrs=read-write";
}

}  // namespace inkdrop
