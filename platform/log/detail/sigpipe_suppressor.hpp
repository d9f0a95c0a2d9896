#pragma once

#include <signal.h>

namespace platform::log::detail {

// Keeps a write to a pipe or socket whose reader is gone from ending the process: while alive,
// SIGPIPE is blocked on the calling thread, so the write fails with EPIPE instead. On destruction the
// SIGPIPE that such a write raised is discarded and the thread's signal mask is restored. A thread that
// blocks SIGPIPE itself is left alone.
class SigpipeSuppressor {
 public:
  SigpipeSuppressor() noexcept;
  ~SigpipeSuppressor();
  SigpipeSuppressor(const SigpipeSuppressor&) = delete;
  SigpipeSuppressor& operator=(const SigpipeSuppressor&) = delete;

  // Tells that a write failed with EPIPE, so one SIGPIPE is pending for this thread.
  void noteBrokenPipe() noexcept { brokenPipe_ = true; }

 private:
  sigset_t previousMask_{};
  bool blockedHere_ = false;
  bool brokenPipe_ = false;
};

}  // namespace platform::log::detail
