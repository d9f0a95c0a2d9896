#include "platform/pg/session_settings.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

namespace platform::pg {

namespace {

// Later -c options win over earlier ones, so these follow whatever options the caller gave.
constexpr std::string_view StartupOptions = "-c TimeZone=UTC -c DateStyle=ISO,YMD";

// A peer that vanished without closing (host frozen, network gone) is noticed on an idle connection
// after about a minute instead of the system's two hours; a blocking connect gives up on a host after
// 10 s. The connection string, or the variable named, wins.
struct Default {
  const char* keyword;
  const char* value;
  const char* environment;
};
constexpr Default Defaults[] = {
    {"connect_timeout", "10", "PGCONNECT_TIMEOUT"},
    {"keepalives", "1", nullptr},
    {"keepalives_idle", "30", nullptr},
    {"keepalives_interval", "10", nullptr},
    {"keepalives_count", "3", nullptr},
};

struct FreeOptions {
  void operator()(PQconninfoOption* options) const noexcept { PQconninfoFree(options); }
};

std::string WithoutTrailingNewlines(const char* text) {
  std::string message(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return message;
}

bool Reported(const PGconn* conn, const char* name, std::string_view expected) {
  const char* value = PQparameterStatus(conn, name);
  return value != nullptr && value == expected;
}

}  // namespace

Result<SessionSettings> SessionSettings::For(const std::string& conninfo) {
  char* error = nullptr;
  std::unique_ptr<PQconninfoOption, FreeOptions> parsed(PQconninfoParse(conninfo.c_str(), &error));
  if (!parsed) {
    std::string message = error != nullptr ? WithoutTrailingNewlines(error) : "out of memory";
    PQfreemem(error);
    return Fail(message);
  }

  SessionSettings settings;
  std::optional<std::string> options;
  bool service = std::getenv("PGSERVICE") != nullptr;
  for (const PQconninfoOption* option = parsed.get(); option->keyword != nullptr; ++option) {
    if (option->val == nullptr) continue;
    const std::string_view keyword = option->keyword;
    if (keyword == "client_encoding") continue;
    if (keyword == "options") {
      options = option->val;
      continue;
    }
    service = service || keyword == "service";
    settings.add(option->keyword, option->val);
  }
  settings.add("client_encoding", "UTF8");
  settings.addDefaults(service);
  // Options given here hide those of PGOPTIONS and of a service file; libpq would read PGOPTIONS only
  // for want of them, so it is read here the same way. A service file cannot be read here: its options
  // stay, and the settings are mended after connecting.
  if (options || !service) {
    if (!options) {
      const char* environment = std::getenv("PGOPTIONS");
      if (environment != nullptr) options = environment;
    }
    settings.add("options", options && !options->empty() ? *options + " " + std::string(StartupOptions)
                                                         : std::string(StartupOptions));
  }

  for (const std::string& keyword : settings.keywords_) settings.keywordPointers_.push_back(keyword.c_str());
  for (const std::string& value : settings.values_) settings.valuePointers_.push_back(value.c_str());
  settings.keywordPointers_.push_back(nullptr);
  settings.valuePointers_.push_back(nullptr);
  return settings;
}

// Not under a service file, whose own values an explicit parameter would hide.
void SessionSettings::addDefaults(bool service) {
  if (service) return;
  for (const Default& setting : Defaults) {
    if (std::ranges::find(keywords_, setting.keyword) != keywords_.end()) continue;
    if (setting.environment != nullptr && std::getenv(setting.environment) != nullptr) continue;
    add(setting.keyword, setting.value);
  }
}

void SessionSettings::add(std::string keyword, std::string value) {
  keywords_.push_back(std::move(keyword));
  values_.push_back(std::move(value));
}

std::vector<std::string_view> SessionSettings::Corrections(const PGconn* conn) {
  std::vector<std::string_view> statements;
  if (!Reported(conn, "client_encoding", "UTF8")) statements.emplace_back("set session client_encoding = 'UTF8'");
  if (!Reported(conn, "TimeZone", "UTC")) statements.emplace_back("set session TimeZone = 'UTC'");
  if (!Reported(conn, "DateStyle", "ISO, YMD")) statements.emplace_back("set session DateStyle = 'ISO, YMD'");
  return statements;
}

}  // namespace platform::pg
