#include "config/config.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "config/detail/config_decode.hpp"
#include "config/detail/config_search.hpp"

namespace config {

namespace {

struct CloseFile {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

platform::Result<std::string> readWholeFile(const std::string& path) {
  std::unique_ptr<std::FILE, CloseFile> file(std::fopen(path.c_str(), "rb"));
  if (!file) return platform::fail("open " + path + ": " + std::strerror(errno));
  std::string content;
  char buffer[8192];
  while (std::size_t count = std::fread(buffer, 1, sizeof buffer, file.get())) content.append(buffer, count);
  if (std::ferror(file.get())) return platform::fail("read " + path + ": " + std::strerror(errno));
  return content;
}

}  // namespace

const platform::Error& ErrBadHomeDir() {
  static constexpr platform::ErrorTag tag;
  static const platform::Error error(tag, "quillnest/data: $QUILLNEST_HOME is not set");
  return error;
}

platform::Result<Configuration> NewConfig() {
  auto first = detail::locateConfig();
  if (!first) return std::unexpected(first.error());
  auto path = detail::findConfigFile(detail::searchDirs(*first));
  if (!path) return std::unexpected(path.error());
  auto content = readWholeFile(*path);
  if (!content) return std::unexpected(content.error());
  return detail::decodeConfig(*content);
}

}  // namespace config
