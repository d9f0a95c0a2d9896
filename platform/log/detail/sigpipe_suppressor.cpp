/*
 * Blocks SIGPIPE on construction; the destructor uses the saved mask and two flags to decide what
 * to undo.
 */
#include "platform/log/detail/sigpipe_suppressor.hpp"

#include <pthread.h>

#include <cerrno>
#include <ctime>

namespace platform::log::detail {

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
  if (pthread_sigmask(SIG_BLOCK, &sigpipe, &previousMask_) != 0) return;
  // Stays false if SIGPIPE was already blocked, so the destructor consumes nothing.
  blockedHere_ = sigismember(&previousMask_, SIGPIPE) == 0;
}

SigpipeSuppressor::~SigpipeSuppressor() {
  if (!blockedHere_) return;
  if (brokenPipe_) {
    const sigset_t sigpipe = SigpipeOnly();
    const timespec noWait{};
    while (sigtimedwait(&sigpipe, nullptr, &noWait) == -1 && errno == EINTR) {
    }
  }
  // Comes after the wait, since unblocking a still pending SIGPIPE would deliver it.
  pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}

}  // namespace platform::log::detail
