#pragma once

#include <chrono>
#include <ratio>

namespace platform::time {

// The longest wait the program counts: a century, as good as endless. Bounding every wait to it keeps
// a deadline (a clock's time plus the wait) from overflowing, and within what timers and condition
// variables take.
inline constexpr std::chrono::nanoseconds LongestWait = std::chrono::hours(24 * 365 * 100);

// The wait in nanoseconds, bounded to zero below and to LongestWait above: a negative wait waits
// nothing, and one too long to count in nanoseconds (ExitWait's seconds, say) is not converted past it.
template <class Rep, class Period>
constexpr std::chrono::nanoseconds BoundedWait(std::chrono::duration<Rep, Period> wait) {
  static_assert(std::ratio_greater_equal_v<Period, std::nano>, "a wait counted finer than nanoseconds");
  using Wait = std::chrono::duration<Rep, Period>;
  if (wait <= Wait::zero()) return std::chrono::nanoseconds::zero();
  if (wait >= std::chrono::duration_cast<Wait>(LongestWait)) return LongestWait;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(wait);
}

}  // namespace platform::time
