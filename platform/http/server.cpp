/*
 * Accepts TCP connections on the first I/O loop and gives each to the loop with the fewest, where
 * its socket and coroutine stay on one thread. listenAndServe binds, starts one thread per loop,
 * spawns the accept loop and blocks until that ends. shutdown raises a flag, closes the acceptor
 * and waits for connections to end, with the loops still running; the destructor stops and joins
 * them. The mutex guards the listening and acceptEnded flags.
 */
#include "platform/http/server.hpp"

#include <sys/socket.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/http/detail/connection.hpp"
#include "platform/http/detail/connection_registry.hpp"
#include "platform/http/detail/listen_address.hpp"
#include "platform/text/ascii.hpp"
#include "platform/time/bounded_wait.hpp"

namespace platform::http {

namespace asio = boost::asio;
using asio::ip::tcp;
using detail::Connection;
using detail::ConnectionRegistry;
using detail::ConnectionSettings;
using detail::LoopResources;
using detail::ResolveListenAddress;

namespace {

constexpr auto FirstAcceptBackoff = std::chrono::milliseconds(5);
constexpr auto LongestAcceptBackoff = std::chrono::seconds(1);
// Even a shutdown without time to wait makes sure that nothing more is accepted.
constexpr auto AcceptorCloseWait = std::chrono::milliseconds(100);

// Returns at least 1, since hardware_concurrency may report 0 and the acceptor needs a first loop
// to live on.
std::size_t ThreadsOrCores(std::size_t wanted) {
  if (wanted > 0) return wanted;
  return std::max(1u, std::thread::hardware_concurrency());
}

// "Address already in use" reads "address already in use" inside a longer message.
std::string LowerFirst(std::string text) {
  if (!text.empty()) text[0] = text::ToLower(text[0]);
  return text;
}

bool IsFamilyError(const boost::system::error_code& ec) {
  return ec == asio::error::address_family_not_supported || ec == boost::system::errc::address_not_available;
}

// When a wait of this length ends: now for zero or less, a century ahead at most.
std::chrono::steady_clock::time_point DeadlineOrNow(std::chrono::nanoseconds wait) {
  // Bounded first, because adding the largest nanoseconds value to the present time would
  // overflow.
  return std::chrono::steady_clock::now() + time::BoundedWait(wait);
}

// Ends a coroutine's failure where it happened: an exception that escaped would end an I/O thread.
auto NoteFailure(const DiagnosticSink& diagnostics, std::string what) {
  // The lambda refers to the diagnostics and must not outlive them. A null exception_ptr means
  // that the coroutine ended normally.
  return [&diagnostics, what = std::move(what)](std::exception_ptr failure) {
    if (!failure) return;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      diagnostics("http: " + what + " failed: " + e.what());
    } catch (...) {
      diagnostics("http: " + what + " failed");
    }
  };
}

}  // namespace

// One I/O thread and what it runs: the connections it was given, their handlers and their waits.
struct Loop {
  // This hint turns off asio's locking around I/O objects but keeps it for posting. Other threads
  // may therefore post to the context, while its sockets and acceptor must not be used by two
  // threads at once.
  Loop() : context(BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO), keepRunning(context.get_executor()), resources(context) {}

  asio::io_context context;
  // Without it run() would return as soon as the loop had no work, such as before its first
  // connection.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning;
  LoopResources resources;
  // Includes connections handed over but not yet set up. Relaxed order is enough, as the count
  // serves just to pick a loop.
  std::atomic<std::size_t> connections{0};
  std::thread thread;
};

struct Server::Impl {
  explicit Impl(ServerOptions opts) : options(std::move(opts)) {
    if (!options.diagnostics) options.diagnostics = [](std::string_view) {};
    std::size_t count = ThreadsOrCores(options.ioThreads);
    for (std::size_t i = 0; i < count; ++i) loops.push_back(std::make_unique<Loop>());
    acceptor.emplace(loops.front()->context);
    settings.readTimeout = options.readTimeout;
    settings.writeTimeout = options.writeTimeout;
    settings.idleTimeout = options.idleTimeout;
    // These point into this Impl, which keeps its address behind the Server's unique_ptr.
    settings.handler = &options.handler;
    settings.registry = &registry;
    settings.shuttingDown = &shuttingDown;
    settings.diagnostics = &options.diagnostics;
  }

  Status listen();
  Status bindTo(const tcp::endpoint& endpoint, boost::system::error_code& ec);
  void startLoops();
  void stopLoops();
  asio::awaitable<void> acceptLoop();
  boost::system::error_code acceptWaiting();
  Loop& leastBusyLoop();
  void handOver(int fd);
  void closeAcceptor();
  void acceptingEnded();
  void waitForAcceptingToEnd(std::chrono::steady_clock::time_point until);

  ServerOptions options;
  ConnectionSettings settings;
  // Once set it stays set, so a server that was shut down cannot listen again.
  std::atomic<bool> shuttingDown{false};
  // 0 until bound; atomic because port() may be called while another thread is in listenAndServe.
  std::atomic<std::uint16_t> boundPort{0};
  // Declared before the loops: connections that a loop's end destroys unregister here.
  ConnectionRegistry registry;
  std::vector<std::unique_ptr<Loop>> loops;
  std::optional<tcp::acceptor> acceptor;  // on the first loop
  tcp protocol = tcp::v4();               // the acceptor's, for the sockets it hands over

  std::mutex mutex;
  std::condition_variable acceptEndedSignal;
  bool listening = false;
  bool acceptEnded = false;
};

Status Server::Impl::bindTo(const tcp::endpoint& endpoint, boost::system::error_code& ec) {
  acceptor->open(endpoint.protocol(), ec);
  if (ec) return Fail("socket: " + LowerFirst(ec.message()));
  acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  // With v6_only off, an IPv6 wildcard socket also accepts IPv4 clients.
  if (endpoint.address().is_v6()) acceptor->set_option(asio::ip::v6_only(false), ec);
  acceptor->bind(endpoint, ec);
  if (ec) return Fail("bind: " + LowerFirst(ec.message()));
  acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Fail("listen: " + LowerFirst(ec.message()));
  return {};
}

Status Server::Impl::listen() {
  std::string shown = options.listenAddress.empty() ? ":80" : options.listenAddress;
  auto endpoints = ResolveListenAddress(options.listenAddress);
  if (!endpoints) return Fail(endpoints.error());
  Status bound = Fail("no address");
  for (const auto& endpoint : *endpoints) {
    boost::system::error_code ec;
    bound = bindTo(endpoint, ec);
    if (bound) break;
    boost::system::error_code ignored;
    acceptor->close(ignored);
    // The next endpoint is tried when the machine lacks this address or its family. A port in use
    // ends the search, giving for example "listen tcp :80: bind: address already in use".
    if (!IsFamilyError(ec)) break;
  }
  if (!bound) return Fail("listen tcp " + shown + ": " + bound.error().message());
  // Asked of the socket, since port 0 lets the system choose one.
  boundPort = acceptor->local_endpoint().port();
  protocol = acceptor->local_endpoint().protocol();
  return {};
}

void Server::Impl::startLoops() {
  for (auto& loop : loops) {
    if (loop->thread.joinable()) continue;
    loop->thread = std::thread([&context = loop->context] { context.run(); });
  }
}

void Server::Impl::stopLoops() {
  // All loops are told to stop before the first join, so they wind down side by side. Handlers
  // that stop() leaves unfinished are destroyed with their context.
  for (auto& loop : loops) {
    loop->keepRunning.reset();
    loop->context.stop();
  }
  for (auto& loop : loops) {
    if (loop->thread.joinable()) loop->thread.join();
  }
}

// Waits until connections are waiting, then takes every one of them: one wake-up for a burst.
asio::awaitable<void> Server::Impl::acceptLoop() {
  auto backoff = std::chrono::duration_cast<std::chrono::milliseconds>(FirstAcceptBackoff);
  asio::steady_timer pause(loops.front()->context);
  for (;;) {
    auto [waited] = co_await acceptor->async_wait(tcp::acceptor::wait_read, asio::as_tuple(asio::use_awaitable));
    // Checked before the error, because closing the acceptor ends the wait with one, and that is
    // no accept failure.
    if (shuttingDown.load() || !acceptor->is_open()) break;
    auto ec = waited ? waited : acceptWaiting();
    if (!ec) {
      backoff = std::chrono::duration_cast<std::chrono::milliseconds>(FirstAcceptBackoff);
      continue;
    }
    options.diagnostics("http: accept failed: " + ec.message() + "; retrying in " + std::to_string(backoff.count()) +
                        "ms");
    // Waiting connections keep the acceptor readable, so retrying at once after, say, running out
    // of descriptors would spin. The pauses double from 5 ms to 640 ms, then stay at 1000 ms, and
    // start at 5 ms again after a success.
    pause.expires_after(backoff);
    co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    backoff = std::min(backoff * 2, std::chrono::duration_cast<std::chrono::milliseconds>(LongestAcceptBackoff));
  }
  acceptingEnded();
}

// Accepts until the backlog is empty; the error that stopped it, if any but that.
boost::system::error_code Server::Impl::acceptWaiting() {
  for (;;) {
    int fd = ::accept4(acceptor->native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      handOver(fd);
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
    if (errno == ECONNABORTED || errno == EINTR) continue;
    return {errno, boost::system::system_category()};
  }
}

Loop& Server::Impl::leastBusyLoop() {
  Loop* best = loops.front().get();
  for (auto& loop : loops) {
    if (loop->connections.load(std::memory_order_relaxed) < best->connections.load(std::memory_order_relaxed)) {
      best = loop.get();
    }
  }
  return *best;
}

// The connection lives on one loop from here on; the socket is made there, on that loop's thread.
void Server::Impl::handOver(int fd) {
  Loop& loop = leastBusyLoop();
  // Counted here rather than in the posted work, so that the next pick in the same burst sees it:
  // with two idle loops the first connection goes to the first loop, the second to the other.
  loop.connections.fetch_add(1, std::memory_order_relaxed);
  asio::post(loop.context, [this, &loop, fd] {
    boost::system::error_code ec;
    tcp::socket socket(loop.context);
    // accept4 gives a bare descriptor, so asio must be told its protocol. Until assign succeeds
    // the socket does not own it, hence the explicit close on failure.
    socket.assign(protocol, fd, ec);
    if (ec) {
      ::close(fd);
      loop.connections.fetch_sub(1, std::memory_order_relaxed);
      return;
    }
    socket.set_option(tcp::no_delay(true), ec);
    auto connection = std::make_shared<Connection>(std::move(socket), settings, loop.resources);
    // Registered before the coroutine is spawned, so that closeAll can find it, and before the
    // pointer is moved away.
    registry.add(connection);
    asio::co_spawn(loop.context, Connection::Serve(std::move(connection)),
                   [note = NoteFailure(options.diagnostics, "connection"), &loop](std::exception_ptr failure) {
                     loop.connections.fetch_sub(1, std::memory_order_relaxed);
                     note(failure);
                   });
  });
}

void Server::Impl::closeAcceptor() {
  std::lock_guard lock(mutex);
  // Before listening there is nothing to close. The close itself is posted because the acceptor is
  // in use on the first loop's thread.
  if (!listening) return;
  asio::post(loops.front()->context, [this] {
    boost::system::error_code ignored;
    acceptor->close(ignored);
  });
}

void Server::Impl::waitForAcceptingToEnd(std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mutex);
  // Skipped when not listening, as no accept loop would then set acceptEnded. The predicate also
  // catches an end signalled before this wait.
  if (listening) acceptEndedSignal.wait_until(lock, until, [&] { return acceptEnded; });
}

void Server::Impl::acceptingEnded() {
  std::lock_guard lock(mutex);
  acceptEnded = true;
  acceptEndedSignal.notify_all();
}

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// The flag goes first so that the accept loop sees it when it wakes. Joining the threads last
// ensures that none of them uses the Impl while it is destroyed.
Server::~Server() {
  impl_->shuttingDown = true;
  impl_->closeAcceptor();
  impl_->registry.closeAll(true);
  impl_->stopLoops();
}

Error Server::listenAndServe() {
  Error closed("http: server closed");
  {
    // Held through the whole set-up, so closeAcceptor finds either no listener or a finished one.
    // A second call while listening returns the closed error at once; a failed bind leaves
    // listening false, so the call can be repeated.
    std::lock_guard lock(impl_->mutex);
    if (impl_->shuttingDown.load() || impl_->listening) return closed;
    if (auto listened = impl_->listen(); !listened) return listened.error();
    impl_->listening = true;
    impl_->startLoops();
    auto note = NoteFailure(impl_->options.diagnostics, "accept loop");
    asio::co_spawn(impl_->loops.front()->context, impl_->acceptLoop(),
                   [impl = impl_.get(), note = std::move(note)](std::exception_ptr failure) {
                     note(failure);
                     // A normal end has signalled already; after an exception this wakes the
                     // callers that wait.
                     if (failure) impl->acceptingEnded();
                   });
  }
  // A shutdown that came while the listener was being set up has found nothing to close.
  if (impl_->shuttingDown.load()) impl_->closeAcceptor();
  std::unique_lock lock(impl_->mutex);
  impl_->acceptEndedSignal.wait(lock, [&] { return impl_->acceptEnded; });
  return closed;
}

void Server::shutdown(std::chrono::nanoseconds deadline) {
  // Fixed at the start, so that both waits below count from the same moment. With a deadline of 0
  // the accept loop still gets up to 100 ms to end.
  auto until = DeadlineOrNow(deadline);
  impl_->shuttingDown = true;
  impl_->closeAcceptor();
  impl_->registry.closeAll(false);
  impl_->waitForAcceptingToEnd(std::max(until, std::chrono::steady_clock::now() + AcceptorCloseWait));
  impl_->registry.waitUntilEmpty(until);
}

std::uint16_t Server::port() const { return impl_->boundPort.load(); }

}  // namespace platform::http
