// The request parser on any bytes, under limits small enough to be reached. Fed whole and fed in pieces
// cut where the input says, it must come to the same outcome; what it leaves unused while it waits must
// stay within the header limit. Beast's own assertions are on in this build.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/http/detail/request_parser.hpp"

namespace {

using platform::http::detail::RequestParser;

struct Outcome {
  bool complete = false;
  int failure = 0;
  std::size_t used = 0;
  bool keepAlive = false;
  bool expectsContinue = false;
  std::string method, target, path, query, body;
  std::size_t headerFields = 0;

  bool operator==(const Outcome&) const = default;
};

Outcome Parse(const std::string& bytes, const std::vector<std::size_t>& pieces, RequestParser::Limits limits) {
  RequestParser parser(limits);
  Outcome outcome;
  std::string pending;
  std::size_t at = 0;
  for (std::size_t i = 0; at < bytes.size() && !parser.complete() && !parser.failed(); ++i) {
    std::size_t piece = i < pieces.size() ? pieces[i] : bytes.size();
    pending += bytes.substr(at, piece);
    at += piece;
    std::size_t used = parser.feed(pending);
    outcome.used += used;
    pending.erase(0, used);
    if (!parser.complete() && !parser.failed() && pending.size() > limits.header) {
      std::fprintf(stderr, "holds %zu unused bytes, more than the header limit %zu\n", pending.size(), limits.header);
      std::abort();
    }
  }
  outcome.complete = parser.complete();
  outcome.failure = parser.failureStatus();
  if (!outcome.complete) outcome.used = 0;
  if (parser.headerDone()) {
    outcome.keepAlive = parser.keepAlive();
    outcome.expectsContinue = parser.expectsContinue();
  }
  if (outcome.complete) {
    auto request = parser.take();
    if (!request) std::abort();
    outcome.method = request->method;
    outcome.target = request->target;
    outcome.path = request->path;
    outcome.query = request->rawQuery;
    outcome.body = request->body;
    outcome.headerFields = request->headers.fields().size();
  }
  return outcome;
}

void Print(const char* name, const Outcome& o) {
  std::fprintf(stderr, "%s: complete %d, failure %d, used %zu, keep-alive %d, body %zu bytes\n", name, o.complete,
               o.failure, o.used, o.keepAlive, o.body.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // The choices come from the end of the input, the request from its front.
  RequestParser::Limits limits{.header = input.ConsumeIntegralInRange<std::size_t>(24, 2048),
                               .body = input.ConsumeIntegralInRange<std::size_t>(0, 2048)};
  std::vector<std::size_t> pieces(input.ConsumeIntegralInRange<std::size_t>(0, 12));
  for (std::size_t& piece : pieces) piece = input.ConsumeIntegralInRange<std::size_t>(1, 64);
  const std::string bytes = input.ConsumeRemainingBytesAsString();

  Outcome whole = Parse(bytes, {}, limits);
  Outcome cut = Parse(bytes, pieces, limits);
  Outcome byteByByte = Parse(bytes, std::vector<std::size_t>(bytes.size(), 1), limits);
  if (!(whole == cut) || !(whole == byteByByte)) {
    Print("whole", whole);
    Print("cut", cut);
    Print("byte by byte", byteByByte);
    std::abort();
  }
  return 0;
}
