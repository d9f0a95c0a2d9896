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
#include "platform/text/quote.hpp"

namespace config {

namespace {

constexpr std::array<std::string_view, 12> Extensions = {"json", "toml", "yaml",   "yml",    "properties", "props",
                                                         "prop", "hcl",  "tfvars", "dotenv", "env",        "ini"};

std::string env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value == nullptr ? "" : value;
}

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string replaceLeadingHome(std::string_view dir) {
  if (dir == "$HOME" || dir.starts_with("$HOME/")) return env("HOME") + std::string(dir.substr(5));
  return std::string(dir);
}

// $NAME and ${NAME} become the variable's value; a "$" that starts neither is kept as it is.
std::string expandVariables(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '$' || i + 1 == text.size()) {
      out += text[i++];
    } else if (text[i + 1] == '{') {
      auto close = text.find('}', i + 2);
      if (close == std::string_view::npos) {
        out += text.substr(i);
        break;
      }
      out += env(std::string(text.substr(i + 2, close - i - 2)));
      i = close + 1;
    } else {
      std::size_t end = i + 1;
      while (end < text.size() && isNameChar(text[end])) ++end;
      if (end == i + 1) {
        out += text[i++];
        continue;
      }
      out += env(std::string(text.substr(i + 1, end - i - 1)));
      i = end;
    }
  }
  return out;
}

std::string makeAbsolute(const std::string& path) {
  if (path.starts_with('/')) return path;
  std::error_code error;
  auto cwd = std::filesystem::current_path(error);
  if (error) return path;
  return cwd.string() + "/" + path;
}

std::string joinPath(const std::string& dir, std::string_view name) {
  return dir.ends_with('/') ? dir + std::string(name) : dir + "/" + std::string(name);
}

// Anything but a directory counts; a name whose status cannot be read counts as absent.
bool existsAsFile(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

std::vector<std::string> candidateNames() {
  std::vector<std::string> names;
  for (auto extension : Extensions) names.push_back(std::string(ConfigFileName) + "." + std::string(extension));
  names.emplace_back(ConfigFileName);
  return names;
}

std::string listText(const std::vector<std::string>& dirs) {
  std::string text = "[";
  for (std::size_t i = 0; i < dirs.size(); ++i) text += (i == 0 ? "" : " ") + dirs[i];
  return text + "]";
}

}  // namespace

platform::Result<std::string> locateConfig() {
  const char* home = std::getenv("QUILLNEST_HOME");
  if (home == nullptr) return std::string("/usr/local/etc");
  struct stat status {};
  if (::stat(home, &status) != 0) {
    return platform::fail("stat " + std::string(home) + ": " + std::strerror(errno));
  }
  if (!S_ISDIR(status.st_mode)) return platform::fail(ErrBadHomeDir());
  return std::string(home) + "/etc";
}

std::string cleanPath(std::string_view path) {
  const bool rooted = path.starts_with('/');
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = std::min(path.find('/', start), path.size());
    auto part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!rooted) parts.push_back(part);
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i == 0 ? "" : "/") + std::string(parts[i]);
  return out.empty() ? "." : out;
}

std::string normalizeSearchDir(std::string_view dir) {
  return cleanPath(makeAbsolute(expandVariables(replaceLeadingHome(dir))));
}

std::vector<std::string> searchDirs(const std::string& first) {
  std::vector<std::string> dirs;
  for (const std::string& dir : {first, std::string(".")}) {
    auto normal = normalizeSearchDir(dir);
    if (std::find(dirs.begin(), dirs.end(), normal) == dirs.end()) dirs.push_back(normal);
  }
  return dirs;
}

platform::Result<std::string> findConfigFile(const std::vector<std::string>& dirs) {
  static const std::vector<std::string> names = candidateNames();
  for (const auto& dir : dirs) {
    for (const auto& name : names) {
      auto path = joinPath(dir, name);
      if (existsAsFile(path)) return path;
    }
  }
  using platform::text::QuoteText;
  return platform::fail("Config File " + QuoteText(ConfigFileName) + " Not Found in " + QuoteText(listText(dirs)));
}

}  // namespace config
