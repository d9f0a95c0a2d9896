/*
 * Keeps pending time limits in intrusive linked lists, one for each kind, with a single timer
 * aimed at the earliest head. Arming appends a deadline and may bring the timer forward; when it
 * fires, expireDue unlinks and runs what is due, then sets the timer for the nearest head left.
 */
#include "platform/http/detail/deadlines.hpp"

namespace platform::http::detail {

using Clock = std::chrono::steady_clock;

Deadline::~Deadline() {
  if (owner_ != nullptr) owner_->disarm(*this);
}

Deadlines::Deadlines(boost::asio::io_context& context) : timer_(context) {}

Deadlines::~Deadlines() {
  // Connections that outlive their loop's lists find themselves disarmed.
  for (List& list : lists_) {
    for (Deadline* d = list.head; d != nullptr; d = d->next_) d->owner_ = nullptr;
  }
}

void Deadlines::arm(Deadline& deadline, Kind kind, Clock::time_point at) {
  disarm(deadline);
  List& list = lists_[kind];
  deadline.owner_ = this;
  deadline.list_ = kind;
  deadline.at_ = at;
  deadline.previous_ = list.tail;
  deadline.next_ = nullptr;
  (list.tail != nullptr ? list.tail->next_ : list.head) = &deadline;
  list.tail = &deadline;
  // Only an earlier point moves a set timer. A deadline moved from 5 s to 9 s leaves it at 5 s;
  // that wake finds nothing due and sets it for 9 s.
  if (!timerSet_ || at < timerAt_) wakeAt(at);
}

void Deadlines::disarm(Deadline& deadline) {
  // Makes disarming a deadline that is in no list a no-op.
  if (deadline.owner_ != this) return;
  List& list = lists_[deadline.list_];
  (deadline.previous_ != nullptr ? deadline.previous_->next_ : list.head) = deadline.next_;
  (deadline.next_ != nullptr ? deadline.next_->previous_ : list.tail) = deadline.previous_;
  deadline.owner_ = nullptr;
  deadline.previous_ = deadline.next_ = nullptr;
}

void Deadlines::wakeAt(Clock::time_point at) {
  timerSet_ = true;
  timerAt_ = at;
  timer_.expires_at(at);
  timer_.async_wait([this](const boost::system::error_code& ec) {
    if (ec) return;  // set again for an earlier point
    timerSet_ = false;
    expireDue();
  });
}

void Deadlines::expireDue() {
  auto now = Clock::now();
  for (List& list : lists_) {
    while (list.head != nullptr && list.head->at_ <= now) {
      Deadline& due = *list.head;
      // Unlinked before its callback runs, so the loop advances and the callback may arm it again.
      disarm(due);
      due.onExpiry_();
    }
  }
  bool any = false;
  Clock::time_point next;
  for (const List& list : lists_) {
    if (list.head == nullptr) continue;
    if (!any || list.head->at_ < next) next = list.head->at_;
    any = true;
  }
  if (any) wakeAt(next);
}

}  // namespace platform::http::detail
