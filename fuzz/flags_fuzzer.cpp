// Command lines of any words for inkdrop's options: they parse or fail with a message, and the values
// and the usage text can be read either way. Words are separated by NUL bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/flags/flag_set.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> arguments;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\0', start);
    if (end == std::string_view::npos) end = text.size();
    arguments.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  platform::flags::FlagSet flags("inkdrop");
  flags.addText("file", 'f', "the post's HTML file");
  flags.addText("title", 't', "the post's title");
  flags.addText("created", '\0', "the post's date");
  flags.addTruth("version", 'v', "print the version");
  auto parsed = flags.parse(arguments);
  if (!parsed && parsed.error().message().empty()) std::abort();
  (void)flags.text("file");
  (void)flags.truth("version");
  if (flags.usage().empty()) std::abort();
  return 0;
}
