// Running templates: data access, conditionals, loops, includes, and the errors on the way.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/html/template_set.hpp"

namespace {

using platform::Status;
using platform::html::TemplateSet;
using platform::html::Value;

using Files = std::vector<std::pair<std::string, std::string_view>>;

// Reports a parse failure but still returns a set, an empty one, because ASSERT cannot be used in
// a function that returns a value. The caller's own checks then fail as well.
TemplateSet Parse(const Files& files) {
  auto set = TemplateSet::Parse(files);
  EXPECT_TRUE(set.has_value()) << set.error().message();
  return set ? std::move(*set) : TemplateSet{};
}

// Output and status are kept side by side because a failed run still leaves behind what it wrote
// before the error.
struct Outcome {
  std::string out;
  Status status;
};

Outcome Execute(const TemplateSet& set, std::string_view name, const Value& data) {
  Outcome run;
  run.status = set.execute([&](std::string_view bytes) { return run.out.append(bytes), Status{}; }, name, data);
  return run;
}

const Files PageFiles{{"frame.html", "{{ define \"frame\" }}\n<main>{{ include \"list\" .Page }}</main>{{ end }}"},
                      {"list.html",
                       "{{ define \"list\" }}<h1>{{ .Heading.Text }}</h1>\n"
                       "{{ each .Items }}<li>{{ . }}{{ if .  }}!{{ end }}</li>{{ else }}<p>none</p>{{ end }}"
                       "{{ if .More }}<a href=\"/?n={{ .Next }}\">more</a>{{ else }}end{{ end }}{{ end }}"}};

Value Listing(std::vector<Value> items, bool more) {
  return Value::RecordOf({{"Heading", Value::RecordOf({{"Text", Value::Text("A&B")}})},
                          {"Items", Value::ListOf(std::move(items))},
                          {"More", Value::Flag(more)},
                          {"Next", Value::Integer(2)}});
}

// The frame passes .Page to the list template, so the listing sits one level down. Tests that run
// "list" directly use Listing without this wrapper.
Value Page(std::vector<Value> items, bool more) { return Value::RecordOf({{"Page", Listing(std::move(items), more)}}); }

TEST(TemplateExecution, IncludesLoopsAndConditionals) {
  TemplateSet set = Parse(PageFiles);
  // Inside the loop the dot is the current item, and empty text counts as false: "x" gets its "!"
  // and "" does not. After the loop, .More is looked up in the listing again.
  Outcome full = Execute(set, "frame", Page({Value::Text("x"), Value::Text("")}, true));
  ASSERT_TRUE(full.status.has_value()) << full.status.error().message();
  EXPECT_EQ(full.out, "\n<main><h1>A&amp;B</h1>\n<li>x!</li><li></li><a href=\"/?n=2\">more</a></main>");
  Outcome empty = Execute(set, "frame", Page({}, false));
  EXPECT_EQ(empty.out, "\n<main><h1>A&amp;B</h1>\n<p>none</p>end</main>");
}

TEST(TemplateExecution, ErrorsStopTheRunAndKeepWhatWasWritten) {
  TemplateSet set = Parse(PageFiles);
  // Each case fails one step later than a clean start allows, and the written text shows where. An
  // unknown template writes nothing, a missing .Page leaves the frame's opening, and a list used
  // as an item fails after its "<li>".
  struct Case {
    std::string_view name;
    Value data;
    std::string error;
    std::string written;
  } cases[] = {
      {"nothing", Page({}, false), "no template named \"nothing\"", ""},
      {"frame", Value::RecordOf(), "frame.html:2: .Page: no field Page", "\n<main>"},
      {"frame", Value::RecordOf({{"Page", Value::Text("x")}}),
       "list.html:1: .Heading.Text: found text where a record with the field Heading was expected", "\n<main><h1>"},
      {"list", Listing({}, false).with("Items", Value::Integer(3)),
       "list.html:2: cannot loop over .Items: found an integer", "<h1>A&amp;B</h1>\n"},
      {"list", Listing({Value::ListOf({})}, false).with("More", Value::Flag(false)),
       "list.html:2: cannot insert .: found a list", "<h1>A&amp;B</h1>\n<li>"},
  };
  for (auto& c : cases) {
    Outcome run = Execute(set, c.name, c.data);
    ASSERT_FALSE(run.status.has_value()) << c.error;
    EXPECT_EQ(run.status.error().message(), c.error);
    EXPECT_EQ(run.out, c.written);
  }
}

TEST(TemplateExecution, SelfInclusionFailsInsteadOfRecursingForever) {
  TemplateSet set = Parse({{"a.html", "{{ define \"a\" }}x{{ include \"a\" }}{{ end }}"}});
  Outcome run = Execute(set, "a", Value::Flag(true));
  ASSERT_FALSE(run.status.has_value());
  EXPECT_EQ(run.status.error().message(), "a.html:1: includes nested more than 64 deep");
  // The outermost run writes one x and each of the 64 permitted nested includes another. The next
  // include is refused before it writes.
  EXPECT_EQ(run.out, std::string(65, 'x'));
}

TEST(TemplateExecution, DoublingSelfInclusionIsCutOffByTheIncludeBudget) {
  // Each level includes the next one twice: 2^40 runs without a budget.
  TemplateSet set = Parse({{"a.html",
                            "{{ define \"a\" }}{{ if .X }}{{ include \"a\" .X }}{{ include \"a\" .X }}{{ end }}"
                            "{{ end }}"}});
  Value nested = Value::Flag(false);
  // Builds 40 records from the inside out, and the false in the innermost ends the recursion. That
  // nests 39 includes, below the depth limit of 64, so only the budget can stop this run.
  for (int level = 0; level < 40; ++level) nested = Value::RecordOf({{"X", nested}});
  Outcome run = Execute(set, "a", nested);
  ASSERT_FALSE(run.status.has_value());
  EXPECT_EQ(run.status.error().message(), "a.html:1: more than 100000 includes in one run");
}

TEST(TemplateExecution, SinkFailurePartWayStopsAndIsReturned) {
  TemplateSet set = Parse(PageFiles);
  const Value data = Page({Value::Text("1"), Value::Text("2"), Value::Text("3")}, true);
  const std::string whole = Execute(set, "frame", data).out;
  // Lets the sink accept 0 to 11 pieces before it fails. The page must therefore need at least 12
  // writes, or the run would succeed and the check below would fail.
  for (std::size_t failAt = 0; failAt < 12; ++failAt) {
    std::vector<std::string> pieces;
    Status status = set.execute(
        [&](std::string_view bytes) -> Status {
          if (pieces.size() == failAt) return platform::Fail("client gone");
          // Copies the bytes into a string of their own, so the pieces can be joined after the
          // run.
          pieces.emplace_back(bytes);
          return {};
        },
        "frame", data);
    ASSERT_FALSE(status.has_value()) << failAt;
    EXPECT_EQ(status.error().message(), "client gone");
    ASSERT_EQ(pieces.size(), failAt);
    std::string written;
    for (const auto& p : pieces) written += p;
    // What was accepted must be an exact beginning of the full output, with no piece skipped,
    // repeated or reordered.
    EXPECT_TRUE(whole.starts_with(written));
  }
}

}  // namespace
