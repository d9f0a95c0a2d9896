/*
 * Queues batches under a mutex and matches them to finished writes by counting: each accepted send
 * takes the next number, and a waiting sender sleeps until the written count reaches it. Batches
 * leave in the order they came, so two counters suffice. The connection takes a batch with next,
 * writes it, then calls written or write_failed.
 */
#include "platform/http/response_channel.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace platform::http {

namespace asio = boost::asio;

ResponseChannel::ResponseChannel(asio::any_io_executor connection_executor)
    : executor_(std::move(connection_executor)) {}

Status ResponseChannel::send(Batch batch, bool wait_until_written) {
  std::unique_lock lock(mutex_);
  if (failure_) return fail(*failure_);
  if (closed_) return fail("http: connection closed");
  pending_.push_back(std::move(batch));
  std::uint64_t mine = ++queued_;
  wake_connection();
  if (!wait_until_written) return {};
  // With two batches queued and one written, the second sender has mine = 2 and sleeps on until
  // the count goes from 1 to 2.
  changed_.wait(lock, [&] { return written_ >= mine || failure_ || closed_; });
  // Checked first, so bytes that went out count as success even if the connection closed before
  // this thread woke.
  if (written_ >= mine) return {};
  if (failure_) return fail(*failure_);
  return fail("http: connection closed");
}

// Posting happens under the lock, so it is never done after close() returned on the connection.
void ResponseChannel::wake_connection() {
  asio::post(executor_, [self = shared_from_this()] {
    if (self->waiting_timer_ != nullptr) self->waiting_timer_->cancel();
  });
}

std::optional<ResponseChannel::Batch> ResponseChannel::take() {
  std::lock_guard lock(mutex_);
  if (pending_.empty()) return std::nullopt;
  Batch batch = std::move(pending_.front());
  pending_.pop_front();
  return batch;
}

asio::awaitable<ResponseChannel::Batch> ResponseChannel::next(asio::steady_timer& wake_up) {
  for (;;) {
    if (auto batch = take()) co_return std::move(*batch);
    // A wake-up posted after the check above runs only once this wait has begun.
    wake_up.expires_at(asio::steady_timer::time_point::max());
    waiting_timer_ = &wake_up;
    // as_tuple turns the cancellation into a plain result instead of an exception. The loop then
    // checks the queue again, as a wake-up may find its batch already taken.
    co_await wake_up.async_wait(asio::as_tuple(asio::use_awaitable));
    waiting_timer_ = nullptr;
  }
}

void ResponseChannel::written() {
  std::lock_guard lock(mutex_);
  ++written_;
  changed_.notify_all();
}

void ResponseChannel::write_failed(const Error& error) {
  std::lock_guard lock(mutex_);
  if (!failure_) failure_ = error;
  changed_.notify_all();
}

void ResponseChannel::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  pending_.clear();
  waiting_timer_ = nullptr;
  changed_.notify_all();
}

}  // namespace platform::http
