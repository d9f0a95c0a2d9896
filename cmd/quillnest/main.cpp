// The blog server: loads the configuration, opens the database, builds the server and serves until
// interrupted. It takes no command-line arguments.
#include "data/config.hpp"
#include "data/postgres_page_reader.hpp"
#include "data/postgres_post_reader.hpp"
#include "platform/log/plain_line.hpp"
#include "platform/log/stack_trace.hpp"
#include "platform/pg/pool.hpp"
#include "quillnest/quillnest.hpp"

namespace {

// Connections shared by the request handlers; each reader call holds one for its statements.
constexpr std::size_t DatabaseConnections = 8;

}  // namespace

int main() {
  // Error events carry stack traces: what naming their frames takes is read beside the rest of
  // start-up and serving, so that neither waits for it.
  platform::log::WarmUpStackTracesInBackground();

  auto config = data::NewConfig();
  if (!config) platform::log::Fatal(config.error().message());

  auto database = platform::pg::Pool::Open(config->DBConnect, DatabaseConnections);
  if (!database) platform::log::Fatal(database.error().message());

  auto postReader = data::NewPostgresPostReader(**database);
  auto pageReader = data::NewPostgresPageReader(**database);
  auto server = quillnest::NewQuillNest(*config, *postReader, *pageReader);
  server->Run();
}
