#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.hpp"

// The steps of finding the configuration file, reachable by the tests.
namespace config {

inline constexpr std::string_view ConfigFileName = "quillnest.toml";

// The directory to search first: $QUILLNEST_HOME/etc, or /usr/local/etc when the variable is unset.
platform::Result<std::string> locateConfig();

// A search directory in its final form: $HOME, $NAME and ${NAME} replaced from the environment, made
// absolute against the working directory, and cleaned of ".", "..", doubled and trailing slashes.
std::string NormalizeSearchDir(std::string_view dir);

// Lexical clean-up of a file-system path: "." elements, doubled and trailing slashes removed, each ".."
// removing the element before it (a relative path keeps the ".." it cannot remove); an empty path gives
// ".". Unlike the clean form of a URL path, it drops a trailing slash and may stay relative.
std::string CleanFileSystemPath(std::string_view path);

// The normalised directories, first the given one, then the working directory, without repeats.
std::vector<std::string> SearchDirs(const std::string& first);

// The path of the first candidate name, in the first directory that has one, under which something
// other than a directory exists; the "Not Found" error otherwise.
platform::Result<std::string> FindConfigFile(const std::vector<std::string>& dirs);

}  // namespace config
