// Entity tag lists and If-Range values: any text is read without a fault, a strong match is always a
// weak one too, and an If-Range value that matches is a list that matches.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/http/entity_tag.hpp"

namespace {

using platform::http::IsStrongMatch;
using platform::http::ListMatches;
using platform::http::TagComparison;

void Fail(const char* what, const std::string& list, const std::string& tag) {
  std::fprintf(stderr, "%s: list \"%s\", tag \"%s\"\n", what, list.c_str(), tag.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string tag = input.ConsumeRandomLengthString(40);
  const std::string list = input.ConsumeRemainingBytesAsString();
  const bool strong = ListMatches(list, tag, TagComparison::Strong);
  if (strong && !ListMatches(list, tag, TagComparison::Weak)) Fail("strong match but no weak one", list, tag);
  if (IsStrongMatch(list, tag) && !strong) Fail("If-Range match but no list match", list, tag);
  return 0;
}
