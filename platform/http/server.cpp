#include "platform/http/server.hpp"

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cctype>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/http/connection.hpp"
#include "platform/http/connection_registry.hpp"
#include "platform/http/listen_address.hpp"
#include "platform/log/plain_line.hpp"

namespace platform::http {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr auto kFirstAcceptBackoff = std::chrono::milliseconds(5);
constexpr auto kLongestAcceptBackoff = std::chrono::seconds(1);
// Even a shutdown without time to wait makes sure that nothing more is accepted.
constexpr auto kAcceptorCloseWait = std::chrono::milliseconds(100);

std::size_t threads_or_cores(std::size_t wanted) {
  if (wanted > 0) return wanted;
  return std::max(1u, std::thread::hardware_concurrency());
}

// "Address already in use" reads "address already in use" inside a longer message.
std::string lower_first(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

bool is_family_error(const boost::system::error_code& ec) {
  return ec == asio::error::address_family_not_supported || ec == boost::system::errc::address_not_available;
}

std::chrono::steady_clock::time_point deadline_after(std::chrono::nanoseconds wait) {
  auto now = std::chrono::steady_clock::now();
  auto longest = std::chrono::hours(24 * 365 * 100);
  if (wait <= std::chrono::nanoseconds::zero()) return now;
  if (wait >= longest) return now + longest;
  return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(wait);
}

// Ends a coroutine's failure where it happened: an exception that escaped would end an I/O thread.
auto note_failure(std::string what) {
  return [what = std::move(what)](std::exception_ptr failure) {
    if (!failure) return;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      platform::log::PlainLine("http: " + what + " failed: " + e.what());
    } catch (...) {
      platform::log::PlainLine("http: " + what + " failed");
    }
  };
}

}  // namespace

struct Server::Impl {
  explicit Impl(ServerOptions opts)
      : options(std::move(opts)),
        io(static_cast<int>(threads_or_cores(options.io_threads))),
        workers(threads_or_cores(options.worker_threads)),
        acceptor_strand(asio::make_strand(io)),
        acceptor(acceptor_strand) {
    settings.read_timeout = options.read_timeout;
    settings.write_timeout = options.write_timeout;
    settings.idle_timeout = options.idle_timeout;
    settings.handler = &options.handler;
    settings.workers = &workers;
    settings.registry = &registry;
    settings.shutting_down = &shutting_down;
  }

  Status listen();
  Status bind_to(const tcp::endpoint& endpoint, boost::system::error_code& ec);
  void start_io_threads();
  asio::awaitable<void> accept_loop();
  void accept_one(tcp::socket socket);
  void close_acceptor();
  void accepting_ended();
  void wait_for_accepting_to_end(std::chrono::steady_clock::time_point until);

  ServerOptions options;
  ConnectionSettings settings;
  std::atomic<bool> shutting_down{false};
  std::atomic<std::uint16_t> bound_port{0};
  // Declared before the I/O context: connections that the context's end destroys unregister here.
  ConnectionRegistry registry;
  asio::io_context io;
  asio::thread_pool workers;
  asio::strand<asio::io_context::executor_type> acceptor_strand;
  tcp::acceptor acceptor;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keep_running;
  std::vector<std::thread> io_threads;

  std::mutex mutex;
  std::condition_variable accept_ended_signal;
  bool listening = false;
  bool accept_ended = false;
};

Status Server::Impl::bind_to(const tcp::endpoint& endpoint, boost::system::error_code& ec) {
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return fail("socket: " + lower_first(ec.message()));
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (endpoint.address().is_v6()) acceptor.set_option(asio::ip::v6_only(false), ec);
  acceptor.bind(endpoint, ec);
  if (ec) return fail("bind: " + lower_first(ec.message()));
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen: " + lower_first(ec.message()));
  return {};
}

Status Server::Impl::listen() {
  std::string shown = options.listen_address.empty() ? ":80" : options.listen_address;
  auto endpoints = ResolveListenAddress(options.listen_address);
  if (!endpoints) return fail(endpoints.error());
  Status bound = fail("no address");
  for (const auto& endpoint : *endpoints) {
    boost::system::error_code ec;
    bound = bind_to(endpoint, ec);
    if (bound) break;
    boost::system::error_code ignored;
    acceptor.close(ignored);
    if (!is_family_error(ec)) break;
  }
  if (!bound) return fail("listen tcp " + shown + ": " + bound.error().message());
  bound_port = acceptor.local_endpoint().port();
  return {};
}

void Server::Impl::start_io_threads() {
  if (!io_threads.empty()) return;
  keep_running.emplace(io.get_executor());
  std::size_t count = threads_or_cores(options.io_threads);
  for (std::size_t i = 0; i < count; ++i) io_threads.emplace_back([this] { io.run(); });
}

asio::awaitable<void> Server::Impl::accept_loop() {
  auto backoff = std::chrono::duration_cast<std::chrono::milliseconds>(kFirstAcceptBackoff);
  asio::steady_timer pause(acceptor_strand);
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(io), asio::as_tuple(asio::use_awaitable));
    if (shutting_down.load() || !acceptor.is_open()) break;
    if (ec == asio::error::connection_aborted) continue;
    if (ec) {
      platform::log::PlainLine("http: accept failed: " + ec.message() + "; retrying in " +
                               std::to_string(backoff.count()) + "ms");
      pause.expires_after(backoff);
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      backoff = std::min(backoff * 2, std::chrono::duration_cast<std::chrono::milliseconds>(kLongestAcceptBackoff));
      continue;
    }
    backoff = std::chrono::duration_cast<std::chrono::milliseconds>(kFirstAcceptBackoff);
    accept_one(std::move(socket));
  }
  accepting_ended();
}

void Server::Impl::accept_one(tcp::socket socket) {
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  auto connection = std::make_shared<Connection>(std::move(socket), settings);
  registry.add(connection);
  auto executor = connection->executor();
  asio::co_spawn(executor, Connection::serve(std::move(connection)), note_failure("connection"));
}

void Server::Impl::close_acceptor() {
  std::lock_guard lock(mutex);
  if (!listening) return;
  asio::post(acceptor_strand, [this] {
    boost::system::error_code ignored;
    acceptor.close(ignored);
  });
}

void Server::Impl::wait_for_accepting_to_end(std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mutex);
  if (listening) accept_ended_signal.wait_until(lock, until, [&] { return accept_ended; });
}

void Server::Impl::accepting_ended() {
  std::lock_guard lock(mutex);
  accept_ended = true;
  accept_ended_signal.notify_all();
}

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Server::~Server() {
  impl_->shutting_down = true;
  impl_->close_acceptor();
  impl_->registry.close_all(true);
  // Handlers blocked on a write wake up as their connections fail; then the I/O threads run dry.
  impl_->workers.join();
  impl_->keep_running.reset();
  for (auto& thread : impl_->io_threads) thread.join();
}

Error Server::ListenAndServe() {
  Error closed("http: server closed");
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->shutting_down.load() || impl_->listening) return closed;
    if (auto listened = impl_->listen(); !listened) return listened.error();
    impl_->listening = true;
    impl_->start_io_threads();
    asio::co_spawn(impl_->acceptor_strand, impl_->accept_loop(),
                   [impl = impl_.get(), note = note_failure("accept loop")](std::exception_ptr failure) {
                     note(failure);
                     if (failure) impl->accepting_ended();
                   });
  }
  // A shutdown that came while the listener was being set up has found nothing to close.
  if (impl_->shutting_down.load()) impl_->close_acceptor();
  std::unique_lock lock(impl_->mutex);
  impl_->accept_ended_signal.wait(lock, [&] { return impl_->accept_ended; });
  return closed;
}

void Server::Shutdown(std::chrono::nanoseconds deadline) {
  auto until = deadline_after(deadline);
  impl_->shutting_down = true;
  impl_->close_acceptor();
  impl_->registry.close_all(false);
  impl_->wait_for_accepting_to_end(std::max(until, std::chrono::steady_clock::now() + kAcceptorCloseWait));
  impl_->registry.wait_until_empty(until);
}

std::uint16_t Server::port() const { return impl_->bound_port.load(); }

}  // namespace platform::http
