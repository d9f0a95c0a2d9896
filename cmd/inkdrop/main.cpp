// inkdrop: adds one post to the blog's table from an HTML or Markdown file, a title and an optional date.
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cmd/inkdrop/parse_time.hpp"
#include "cmd/inkdrop/post_content.hpp"
#include "cmd/inkdrop/session_target.hpp"
#include "cmd/inkdrop/timestamp_text.hpp"
#include "config/config.hpp"
#include "platform/flags/flag_set.hpp"
#include "platform/fs/whole_file.hpp"
#include "platform/log/plain_line.hpp"
#include "platform/pg/connection.hpp"
#include "platform/text/hex.hpp"
#include "posts/post_insert.hpp"
#include "quillnest/version.hpp"

namespace {

using platform::log::Fatal;

void Write(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

platform::flags::FlagSet DefineOptions() {
  platform::flags::FlagSet options("inkdrop");
  options.addText("file", 'f', "Specify the post file to add.");
  options.addText("title", 't', "Specify the post title.");
  options.addText("created", 'c', "Optionally, specify the post creation time, in YYYY-MM-DD format.");
  options.addTruth("markdown", 'm', "Convert the post file from Markdown to HTML before adding it.");
  options.addTruth("version", 'v', "Print the version string and exit.");
  return options;
}

// The error (unless help was asked for) and the usage text on standard error, the error line again on
// standard output.
int ReportOptionError(const platform::flags::FlagSet& options, const platform::Error& error) {
  std::string line = error.message() + "\n";
  if (!error.is(platform::flags::ErrHelp())) Write(stderr, line);
  Write(stderr, options.usage());
  Write(stdout, line);
  return 2;
}

// The created_at value: midnight UTC of the given date, or now in the local time zone.
std::string CreationTime(const std::string& created) {
  if (created.empty()) return inkdrop::LocalTimestampText(std::chrono::system_clock::now());
  auto time = inkdrop::parseTime(created);
  if (!time) Fatal("inkdrop: provided creation time malformed: \n" + time.error().message());
  return inkdrop::UtcTimestampText(*time);
}

// A random (version 4, RFC 4122 variant) UUID. Without a working random source there is no sound
// fallback, so the process ends at once.
std::string NewUuid() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Write(stderr, "inkdrop: cannot read the random source: " + std::system_category().message(errno) + "\n");
      ::_exit(2);
    }
    filled += static_cast<std::size_t>(n);
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);

  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    platform::text::AppendHexByte(text, bytes[i]);
  }
  return text;
}

// Inserts the row in one transaction. Every failure ends the process before COMMIT, and the server
// discards the open transaction when the connection goes with the process.
void InsertPost(const std::string& conninfo, const posts::NewPost& post) {
  auto connection = platform::pg::Connection::Open(conninfo);
  if (!connection) Fatal(connection.error().message());
  if (auto inserted = posts::InsertPost(*connection, post); !inserted) Fatal(inserted.error().message());
  connection->close();
}

}  // namespace

int main(int argc, char** argv) {
  platform::flags::FlagSet options = DefineOptions();
  if (auto parsed = options.parse(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc)); !parsed) {
    return ReportOptionError(options, parsed.error());
  }
  if (options.truth("version")) {
    Write(stdout, "inkdrop v" + std::string(quillnest::Version) + "\n");
    return 0;
  }

  auto config = config::NewConfig();
  if (!config) Fatal(config.error().message());
  const std::string file = options.text("file");
  if (file.empty()) Fatal("inkdrop: required input omitted: --file");
  const std::string title = options.text("title");
  if (title.empty()) Fatal("inkdrop: required input omitted: --title");

  const std::string createdAt = CreationTime(options.text("created"));
  auto fileBytes = platform::fs::ReadWholeFile(file);
  if (!fileBytes) Fatal(fileBytes.error().message());
  auto content = inkdrop::PostContent(std::move(*fileBytes), file, options.truth("markdown"));
  if (!content) Fatal(content.error().message());
  const std::string uuid = NewUuid();
  const bool sessionChosen = std::getenv("PGTARGETSESSIONATTRS") != nullptr;
  InsertPost(inkdrop::WithReadWriteSession(config->DBConnect, sessionChosen),
             {.Content = std::move(*content), .CreatedAt = createdAt, .Title = title, .UserId = 1, .Uuid = uuid});
  return 0;
}
