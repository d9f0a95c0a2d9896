// What a listing request costs in the template engine: parsing its three templates, executing the
// listing, and both together as every request does them.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/html/template_set.hpp"
#include "posts/post.hpp"
#include "quillnest/page_values.hpp"
#include "web/web.hpp"

namespace {

using Files = std::vector<std::pair<std::string, std::string_view>>;

// The names are owned by the list, but the contents are held as views, so building it copies no
// template text into it.
Files ListingFiles() {
  Files files;
  for (const std::string& name : web::LayoutPages()) files.emplace_back(name, *web::ReadAsset(name));
  files.emplace_back("templates/page.html", *web::ReadAsset("templates/page.html"));
  return files;
}

// Fixed data, so that runs can be compared. The titles contain characters that HTML must escape,
// each content is 1007 bytes long, and the middle page of three is chosen so that both the
// previous and the next link have a value.
platform::html::Value ListingValue() {
  posts::PagedPosts listing;
  for (int i = 0; i < 3; ++i) {
    posts::Post post;
    post.Title = "A post about <templates> & escaping, number " + std::to_string(i);
    post.Uuid = "3f2b8c1e-6a4d-4f1b-9c2e-8d7a6b5c4d3" + std::to_string(i);
    post.Content = "<p>" + std::string(1000, 'x') + "</p>";
    listing.Posts.push_back(std::move(post));
  }
  listing.Pages = {.Prev = "1", .Next = "3", .Last = "3", .HasPrev = true, .HasNext = true};
  return quillnest::ListingValue(listing);
}

// The file list is built outside the loop, so only parsing, and destroying the parsed set, is
// timed.
void BmParseListingTemplates(benchmark::State& state) {
  const Files files = ListingFiles();
  for (auto _ : state) {
    auto set = platform::html::TemplateSet::Parse(files);
    benchmark::DoNotOptimize(set);
  }
}
BENCHMARK(BmParseListingTemplates);

// The set is parsed once before the loop, which leaves execution alone to be timed.
void BmExecuteListing(benchmark::State& state) {
  const auto set = platform::html::TemplateSet::Parse(ListingFiles());
  const platform::html::Value data = ListingValue();
  std::string page;
  // The sink collects the output in page and reports success for every piece. Clearing the string
  // between iterations keeps its capacity in practice, so later iterations mostly measure the
  // engine and not the growth of the buffer.
  platform::html::Sink sink = [&](std::string_view bytes) { return page.append(bytes), platform::Status{}; };
  for (auto _ : state) {
    page.clear();
    auto status = set->execute(sink, "layout", data);
    benchmark::DoNotOptimize(status);
  }
  // Each iteration renders the same data, so the size of the last page stands for all of them.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BmExecuteListing);

// Parses anew in every iteration, as a request does. The listing value is still built only once,
// so its cost is in neither this figure nor that of the execution benchmark.
void BmParseAndExecuteListing(benchmark::State& state) {
  const Files files = ListingFiles();
  const platform::html::Value data = ListingValue();
  std::string page;
  platform::html::Sink sink = [&](std::string_view bytes) { return page.append(bytes), platform::Status{}; };
  for (auto _ : state) {
    page.clear();
    auto set = platform::html::TemplateSet::Parse(files);
    auto status = set->execute(sink, "layout", data);
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BmParseAndExecuteListing);

}  // namespace

BENCHMARK_MAIN();
