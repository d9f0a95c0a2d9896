#pragma once

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <functional>

namespace platform::http::detail {

class Deadlines;

// One pending time limit of a connection: what happens when it passes, and its place in its loop's
// lists. It takes itself out of them when it is destroyed.
class Deadline {
 public:
  explicit Deadline(std::function<void()> onExpiry) : onExpiry_(std::move(onExpiry)) {}
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

 private:
  friend class Deadlines;

  std::function<void()> onExpiry_;
  Deadlines* owner_ = nullptr;
  std::size_t list_ = 0;
  std::chrono::steady_clock::time_point at_;
  Deadline* previous_ = nullptr;
  Deadline* next_ = nullptr;
};

// The time limits of the connections of one loop, all served by one timer. Each kind of limit has a
// fixed length, so a deadline armed later never passes earlier than one of its kind armed before:
// each kind is a list in the order of arming, and only the heads of the lists are ever due. Arming,
// moving and disarming cost no system call and no allocation. Used on the loop's thread only.
class Deadlines {
 public:
  enum Kind : std::size_t { Reading, Writing, Idle, Lingering, Kinds };

  explicit Deadlines(boost::asio::io_context& context);
  ~Deadlines();
  Deadlines(const Deadlines&) = delete;
  Deadlines& operator=(const Deadlines&) = delete;

  // Puts the deadline, taken out of any list it was in, at the end of the list of its kind. The
  // point in time must not be before any other armed for that kind.
  void arm(Deadline& deadline, Kind kind, std::chrono::steady_clock::time_point at);
  void disarm(Deadline& deadline);

 private:
  struct List {
    Deadline* head = nullptr;
    Deadline* tail = nullptr;
  };

  void wakeAt(std::chrono::steady_clock::time_point at);
  void expireDue();

  boost::asio::steady_timer timer_;
  std::array<List, Kinds> lists_;
  bool timerSet_ = false;
  std::chrono::steady_clock::time_point timerAt_;
};

}  // namespace platform::http::detail
