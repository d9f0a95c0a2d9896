/*
 * Runs the loading steps in order: choose the first directory, search for the file, read it,
 * decode it. Each step needs the result of the one before, and the first error goes to the caller
 * unchanged.
 */
#include "config/config.hpp"

#include "config/config_decode.hpp"
#include "config/config_search.hpp"
#include "platform/fs/whole_file.hpp"

namespace config {

const platform::Error& ErrBadHomeDir() {
  static constexpr platform::ErrorTag Tag;
  static const platform::Error Error(Tag, "quillnest/data: $QUILLNEST_HOME is not set");
  return Error;
}

platform::Result<Configuration> NewConfig() {
  auto first = locateConfig();
  if (!first) return std::unexpected(first.error());
  auto path = FindConfigFile(SearchDirs(*first));
  if (!path) return std::unexpected(path.error());
  auto content = platform::fs::ReadWholeFile(*path);
  if (!content) return std::unexpected(content.error());
  return DecodeConfig(*content);
}

}  // namespace config
