/*
 * Finds the configuration file in two stages: directories are first brought to one absolute, clean
 * form, then every candidate name is tried in each of them. The environment and the working
 * directory are read when the directories are built. FindConfigFile only checks what exists under
 * a name; it does not open the file.
 */
#include "config/config_search.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "config/config.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/quote.hpp"

namespace config {

namespace {

// The order is the search order. Each extension is added to the full file name, so
// "quillnest.toml.json" is tried first and plain "quillnest.toml" last.
constexpr std::array<std::string_view, 12> Extensions = {"json", "toml", "yaml",   "yml",    "properties", "props",
                                                         "prop", "hcl",  "tfvars", "dotenv", "env",        "ini"};

// An unset variable and an empty one both give an empty string.
std::string Env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value == nullptr ? "" : value;
}

bool IsNameChar(char c) { return platform::text::IsAlphanumeric(c) || c == '_'; }

std::string ReplaceLeadingHome(std::string_view dir) {
  // Only a whole first element counts: "$HOMES/x" is left for ExpandVariables, which reads it as
  // the variable HOMES.
  if (dir == "$HOME" || dir.starts_with("$HOME/")) return Env("HOME") + std::string(dir.substr(5));
  return std::string(dir);
}

// $NAME and ${NAME} become the variable's value; a "$" that starts neither is kept as it is.
std::string ExpandVariables(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '$' || i + 1 == text.size()) {
      out += text[i++];
    } else if (text[i + 1] == '{') {
      auto close = text.find('}', i + 2);
      // Without a closing brace the rest of the text is copied as it stands.
      if (close == std::string_view::npos) {
        out += text.substr(i);
        break;
      }
      // The value goes straight to the output and is not scanned again, so a "$" inside it stays.
      out += Env(std::string(text.substr(i + 2, close - i - 2)));
      i = close + 1;
    } else {
      std::size_t end = i + 1;
      while (end < text.size() && IsNameChar(text[end])) ++end;
      // No name follows, as in "$/": the "$" is copied and the scan goes on after it.
      if (end == i + 1) {
        out += text[i++];
        continue;
      }
      out += Env(std::string(text.substr(i + 1, end - i - 1)));
      i = end;
    }
  }
  return out;
}

std::string MakeAbsolute(const std::string& path) {
  if (path.starts_with('/')) return path;
  std::error_code error;
  auto cwd = std::filesystem::current_path(error);
  // When the working directory cannot be determined, the path stays relative.
  if (error) return path;
  return cwd.string() + "/" + path;
}

std::string JoinPath(const std::string& dir, std::string_view name) {
  return dir.ends_with('/') ? dir + std::string(name) : dir + "/" + std::string(name);
}

// Anything but a directory counts; a name whose status cannot be read counts as absent.
bool ExistsAsFile(const std::string& path) {
  struct stat status{};
  return ::stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

std::vector<std::string> CandidateNames() {
  std::vector<std::string> names;
  for (auto extension : Extensions) names.push_back(std::string(ConfigFileName) + "." + std::string(extension));
  names.emplace_back(ConfigFileName);
  return names;
}

std::string ListText(const std::vector<std::string>& dirs) {
  std::string text = "[";
  for (std::size_t i = 0; i < dirs.size(); ++i) text += (i == 0 ? "" : " ") + dirs[i];
  return text + "]";
}

}  // namespace

platform::Result<std::string> locateConfig() {
  const char* home = std::getenv("QUILLNEST_HOME");
  // Only an unset variable selects the default. One that is set but empty reaches stat, which
  // fails, and the error is returned.
  if (home == nullptr) return std::string("/usr/local/etc");
  struct stat status{};
  if (::stat(home, &status) != 0) {
    return platform::Fail("stat " + std::string(home) + ": " + std::strerror(errno));
  }
  if (!S_ISDIR(status.st_mode)) return platform::Fail(ErrBadHomeDir());
  return std::string(home) + "/etc";
}

// Splits at slashes and keeps a stack of elements: "/a//b/../c/" pushes a and b, pops b, pushes c
// and gives "/a/c".
std::string CleanFileSystemPath(std::string_view path) {
  const bool rooted = path.starts_with('/');
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = std::min(path.find('/', start), path.size());
    auto part = path.substr(start, end - start);
    if (part == "..") {
      // A kept ".." is never popped, so "../../x" stays whole; at the root there is nothing above,
      // so "/.." gives "/".
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!rooted)
        parts.push_back(part);
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i == 0 ? "" : "/") + std::string(parts[i]);
  return out.empty() ? "." : out;
}

// The order matters: variables may supply the leading slash that MakeAbsolute tests for, and
// cleaning comes last to tidy what joining leaves, as in "/srv/." for ".".
std::string NormalizeSearchDir(std::string_view dir) {
  return CleanFileSystemPath(MakeAbsolute(ExpandVariables(ReplaceLeadingHome(dir))));
}

std::vector<std::string> SearchDirs(const std::string& first) {
  std::vector<std::string> dirs;
  for (const std::string& dir : {first, std::string(".")}) {
    auto normal = NormalizeSearchDir(dir);
    // Comparing works because both are normalised: a program started in the first directory
    // searches it once.
    if (std::find(dirs.begin(), dirs.end(), normal) == dirs.end()) dirs.push_back(normal);
  }
  return dirs;
}

platform::Result<std::string> FindConfigFile(const std::vector<std::string>& dirs) {
  static const std::vector<std::string> Names = CandidateNames();
  // Directories form the outer loop, so any candidate in the first one beats every candidate in
  // the second.
  for (const auto& dir : dirs) {
    for (const auto& name : Names) {
      auto path = JoinPath(dir, name);
      if (ExistsAsFile(path)) return path;
    }
  }
  using platform::text::QuoteText;
  return platform::Fail("Config File " + QuoteText(ConfigFileName) + " Not Found in " + QuoteText(ListText(dirs)));
}

}  // namespace config
