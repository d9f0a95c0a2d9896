// The blog server: loads the configuration, opens the database, builds the server and serves until
// interrupted. It takes no command-line arguments.
#include <cstdio>
#include <cstdlib>

#include "cmd/quillnest/lifecycle.hpp"
#include "config/config.hpp"
#include "platform/log/plain_line.hpp"
#include "platform/log/stack_trace.hpp"
#include "platform/pg/pool.hpp"
#include "posts/postgres_page_reader.hpp"
#include "posts/postgres_post_reader.hpp"
#include "quillnest/quillnest.hpp"

namespace {

// Connections shared by the request handlers; each carries the statements of many requests at once.
constexpr std::size_t DatabaseConnections = 8;

}  // namespace

int main() {
  // Error events carry stack traces: what naming their frames takes is read beside the rest of
  // start-up and serving, so that neither waits for it.
  platform::log::WarmUpStackTracesInBackground();

  auto config = config::NewConfig();
  if (!config) platform::log::Fatal(config.error().message());

  auto database = platform::pg::Pool::Open(config->DBConnect, DatabaseConnections);
  if (!database) platform::log::Fatal(database.error().message());

  auto postReader = posts::NewPostgresPostReader(**database);
  auto pageReader = posts::NewPostgresPageReader(**database);
  auto blog = quillnest::NewQuillNest(*config, *postReader, *pageReader);
  if (!blog) {
    // An abnormal end (status 2), not a start-up error of the configuration's or the database's kind;
    // ended at once like those, while the stack tables may still be read on a thread of their own.
    std::fprintf(stderr, "quillnest: %s\n", blog.error().message().c_str());
    std::_Exit(2);
  }
  quillnest::ServeUntilInterrupted(**blog, *config);
}
