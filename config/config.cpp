#include "config/config.hpp"

#include "config/detail/config_decode.hpp"
#include "config/detail/config_search.hpp"
#include "platform/fs/whole_file.hpp"

namespace config {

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
  auto content = platform::fs::ReadWholeFile(*path);
  if (!content) return std::unexpected(content.error());
  return detail::decodeConfig(*content);
}

}  // namespace config
