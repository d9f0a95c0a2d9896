// The recorder stands in for the server's writer in every test above the HTTP layer, so it must take
// and refuse what the server's writer takes and refuses, and read back what the client would get.
#include "platform/http/response_recorder.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/http/detail/server_response_writer.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/run_coroutine.hpp"

namespace {

using platform::http::ResponseWriter;
using platform::http::detail::ResponsePiece;

// The writer's output is taken from output() after finish; nothing is sent before.
class UnusedOutput : public platform::http::detail::ResponseOutput {
 public:
  boost::asio::awaitable<platform::Status> send(const std::vector<ResponsePiece>&) override {
    co_return platform::Fail("not sent");
  }
};

// What a handler saw of its writes, and what reached the client.
struct Outcome {
  // One entry for each write that the steps report, in call order; true when the writer took the
  // bytes.
  std::vector<bool> writesTaken;
  // Set when the request was aborted. The fields below then keep their defaults, which is why the
  // abort case expects status 0 and two empty strings.
  bool nothingSent = false;
  int status = 0;
  std::string body;
  std::string contentType;
};

using Steps = std::function<std::vector<bool>(ResponseWriter&)>;

// With a reused writer, the writer restarted as a connection does for its next request.
Outcome ThroughServer(const std::string& method, const Steps& steps,
                      platform::http::detail::ServerResponseWriter* reused = nullptr) {
  platform::http::Request request;
  request.method = method;
  request.target = "/";
  UnusedOutput output;
  platform::http::detail::ResponseContext context;
  context.head = method == "HEAD";
  context.request = &request;
  platform::http::detail::ServerResponseWriter fresh(output, context);
  // The output and the context are locals of this call, so a reused writer has to be restarted on
  // the new ones before the steps touch it.
  if (reused != nullptr) reused->restart(output, context);
  platform::http::detail::ServerResponseWriter& writer = reused != nullptr ? *reused : fresh;
  Outcome outcome;
  outcome.writesTaken = steps(writer);
  writer.finish();
  outcome.nothingSent = writer.aborted();
  // An aborted answer leaves no response to parse, so the outcome goes back with its defaults.
  if (outcome.nothingSent) return outcome;
  std::string raw;
  // A piece can hold its bytes in more than one type; the generic lambda appends whichever it is,
  // and the order of the pieces is the order on the wire.
  for (const auto& piece : writer.output()) std::visit([&](const auto& bytes) { raw.append(bytes); }, piece);
  // The parser has to be told about HEAD: such an answer may announce a length, yet no body bytes
  // follow it.
  auto responses = testing_support::ParseResponses(raw, {context.head});
  if (responses.size() != 1) {
    ADD_FAILURE() << "not one answer: " << raw;
    return outcome;
  }
  outcome.status = responses[0].status;
  outcome.body = responses[0].body;
  outcome.contentType = responses[0].header("Content-Type").value_or("");
  return outcome;
}

// Builds the same outcome from the recorder's own accessors, without parsing. An abort is
// recognized by a reason that is not empty, so steps that abort must give one.
Outcome ThroughRecorder(const std::string& method, const Steps& steps) {
  platform::http::ResponseRecorder recorder(method);
  Outcome outcome;
  outcome.writesTaken = steps(recorder);
  outcome.nothingSent = !recorder.abortReason().empty();
  if (outcome.nothingSent) return outcome;
  outcome.status = recorder.status();
  outcome.body = recorder.body();
  outcome.contentType = std::string(recorder.sentHeaders().get("Content-Type").value_or(""));
  return outcome;
}

Steps StatusThenWrite(int code, std::string bytes) {
  // Captures by copy, because the steps run after this function has returned, and three times for
  // each case.
  return [=](ResponseWriter& w) {
    w.writeStatus(code);
    return std::vector<bool>{w.write(bytes).has_value()};
  };
}

TEST(ResponseRecorder, TakesAndRefusesWhatTheServersWriterDoes) {
  // On 204, 304 and 1xx a write that carries bytes is refused, while an empty one is taken. A code
  // outside 100 to 999 becomes 500 and the body still goes out: 42 and 1000 both end as 500 with
  // "x". For HEAD the write succeeds and still decides the content type, but the client gets no
  // body.
  struct Case {
    const char* name;
    const char* method;
    Steps steps;
    Outcome expected;
  } cases[] = {
      {"a plain answer",
       "GET",
       StatusThenWrite(201, "made"),
       {{true}, false, 201, "made", "text/plain; charset=utf-8"}},
      {"no body on 204", "GET", StatusThenWrite(204, "x"), {{false}, false, 204, "", ""}},
      {"no body on 304", "GET", StatusThenWrite(304, "x"), {{false}, false, 304, "", ""}},
      {"no body on 1xx", "GET", StatusThenWrite(103, "x"), {{false}, false, 103, "", ""}},
      {"an empty write on 204", "GET", StatusThenWrite(204, ""), {{true}, false, 204, "", ""}},
      {"a status below 100", "GET", StatusThenWrite(42, "x"), {{true}, false, 500, "x", "text/plain; charset=utf-8"}},
      {"a status above 999", "GET", StatusThenWrite(1000, "x"), {{true}, false, 500, "x", "text/plain; charset=utf-8"}},
      {"HEAD counts the body and leaves it out",
       "HEAD",
       StatusThenWrite(200, "<html>hi"),
       {{true}, false, 200, "", "text/html; charset=utf-8"}},
      {"the first status stays",
       "GET",
       [](ResponseWriter& w) {
         // The first call fixes the status; the second changes nothing and does not make the
         // following write fail.
         w.writeStatus(404);
         w.writeStatus(200);
         return std::vector<bool>{w.write("gone").has_value()};
       },
       {{true}, false, 404, "gone", "text/plain; charset=utf-8"}},
      {"a declared length caps the body",
       "GET",
       [](ResponseWriter& w) {
         // Of the 5 declared bytes "abc" uses 3. "def" would make 6 and is refused whole, without
         // its first two bytes being kept; "de" then fills the length exactly.
         w.header().set("Content-Length", "5");
         w.header().set("Content-Type", "text/plain");
         return std::vector<bool>{w.write("abc").has_value(), w.write("def").has_value(), w.write("de").has_value()};
       },
       {{true, false, true}, false, 200, "abcde", "text/plain"}},
      {"nothing after an abort",
       "GET",
       [](ResponseWriter& w) {
         // This write is taken because nothing has gone out yet. The abort drops its bytes too,
         // and from then on writes are refused.
         bool before = w.write("lost").has_value();
         w.abortRequest("broken template");
         w.writeStatus(500);
         return std::vector<bool>{before, w.write("also lost").has_value()};
       },
       {{true, false}, true, 0, "", ""}},
  };
  // One writer serves every case in turn: nothing of an earlier answer may show in a later one.
  platform::http::detail::ServerResponseWriter reused;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reused writer takes part in each round, so the cases form a sequence for it: the one
    // after an abort or a 204 also shows that the restart cleared that state.
    for (const auto& [writer, outcome] : {std::pair{"server", ThroughServer(c.method, c.steps)},
                                          std::pair{"reused server", ThroughServer(c.method, c.steps, &reused)},
                                          std::pair{"recorder", ThroughRecorder(c.method, c.steps)}}) {
      EXPECT_EQ(outcome.writesTaken, c.expected.writesTaken) << writer;
      EXPECT_EQ(outcome.nothingSent, c.expected.nothingSent) << writer;
      EXPECT_EQ(outcome.status, c.expected.status) << writer;
      EXPECT_EQ(outcome.body, c.expected.body) << writer;
      EXPECT_EQ(outcome.contentType, c.expected.contentType) << writer;
    }
  }
}

// Past the writer's buffer an answer without Content-Length goes out in chunks, part of it at a flush:
// the recorder joins them again.
TEST(ResponseRecorder, ReadsALongAnswerBackWhole) {
  platform::http::ResponseRecorder w;
  // As long as the buffer itself, so that one more character is enough to overflow it.
  const std::string part(platform::http::detail::ServerResponseWriter::BufferSize, 'x');
  ASSERT_TRUE(w.write(part + "1").has_value());
  ASSERT_TRUE(testing_support::RunCoroutine(w.flush()).has_value());
  ASSERT_TRUE(w.write(part + "2").has_value());
  // Reading the answer back also ends it, which is why the write at the end of this test is
  // refused. Read the body after the last write.
  EXPECT_EQ(w.body(), part + "1" + part + "2");
  EXPECT_EQ(w.sentHeaders().get("Transfer-Encoding"), "chunked");
  EXPECT_FALSE(w.sentHeaders().has("Content-Length"));
  EXPECT_TRUE(w.sentHeaders().has("Date"));
  EXPECT_FALSE(w.write("late").has_value());
}

TEST(ResponseRecorder, HeadAnswerKeepsTheLengthItLeavesOut) {
  platform::http::ResponseRecorder head("HEAD");
  ASSERT_TRUE(head.write("<html>").has_value());
  // The body is counted although it is not kept: 6 bytes of "<html>" and 600 more make the 606
  // expected below.
  ASSERT_TRUE(head.write(std::string(600, 'x')).has_value());
  EXPECT_EQ(head.body(), "");
  EXPECT_EQ(head.bodyBytes(), 606u);

  // Without a method every byte is kept: HEAD answers compare with GET ones by their bodies.
  platform::http::ResponseRecorder any;
  ASSERT_TRUE(any.write("<html>").has_value());
  EXPECT_EQ(any.body(), "<html>");
}

TEST(ResponseRecorder, FailAfterWritesWhatFitsThenFails) {
  platform::http::ResponseRecorder w;
  // "abc" uses 3 of the 5 bytes. "defg" gets "de" in before it fails, so a failed write can still
  // leave part of its bytes in the body, unlike one refused for exceeding a declared length. Later
  // writes fail as well.
  w.failAfter(5);
  EXPECT_TRUE(w.write("abc").has_value());
  auto broken = w.write("defg");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message(), "write: broken pipe");
  EXPECT_FALSE(w.write("h").has_value());
  EXPECT_EQ(w.body(), "abcde");
}

}  // namespace
