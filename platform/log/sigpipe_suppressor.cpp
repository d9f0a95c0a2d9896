/*
 * Blocks SIGPIPE on the calling thread for the object's lifetime; the destructor must run on that
 * same thread.
 */
#include "platform/log/sigpipe_suppressor.hpp"

#include <pthread.h>

#include <cerrno>
#include <ctime>

namespace platform::log {

namespace {

sigset_t SigpipeOnly() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

}  // namespace

SigpipeSuppressor::SigpipeSuppressor() noexcept {
  const sigset_t sigpipe = SigpipeOnly();
  if (pthread_sigmask(SIG_BLOCK, &sigpipe, &previous_mask_) != 0) return;
  // If SIGPIPE was blocked before, the destructor leaves both the mask and any pending signal
  // alone.
  blocked_here_ = sigismember(&previous_mask_, SIGPIPE) == 0;
}

SigpipeSuppressor::~SigpipeSuppressor() {
  if (!blocked_here_) return;
  if (broken_pipe_) {
    const sigset_t sigpipe = SigpipeOnly();
    const timespec no_wait{};
    // The zero timeout only polls. The pending signal must be consumed before the mask is
    // restored, or it would be delivered then.
    while (sigtimedwait(&sigpipe, nullptr, &no_wait) == -1 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

}  // namespace platform::log
