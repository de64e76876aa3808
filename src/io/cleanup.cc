#include "io/cleanup.h"

#include <setjmp.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace dnc {

namespace {

// Only async-signal-safe calls touch what follows from the handler. The
// pending path is written into the buffer that the handler is not reading
// and published by one atomic store, so that the handler sees a whole path
// or none.
char paths[2][8192];
int nextPath = 0;  // the buffer that the next setPendingRemoval() writes
std::atomic<const char*> pending{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free);

constexpr int maxCleanups = 8;
std::atomic<SignalCleanup> cleanups[maxCleanups];
static_assert(std::atomic<SignalCleanup>::is_always_lock_free);

// A copy into a mapping that a SIGBUS on its destination breaks off.
struct CopyGuard {
  sigjmp_buf jump;
  const char* begin;
  const char* end;
};
thread_local CopyGuard* activeCopy = nullptr;

// The signals whose default action ends the process, but for SIGKILL and
// SIGSTOP and for SIGXFSZ, which the tools ignore; the real-time signals
// are added at run time.
constexpr int fatalSignals[] = {
    SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
    SIGFPE,  SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
    SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS,
};

sigset_t handledSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : fatalSignals) sigaddset(&set, sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
  return set;
}

extern "C" void cleanupAndDie(int sig, siginfo_t* info, void*) {
  // Only the kernel's own SIGBUS (si_code above 0) has an address.
  if (sig == SIGBUS && info != nullptr && info->si_code > 0) {
    CopyGuard* const guard = activeCopy;
    const char* const at = static_cast<const char*>(info->si_addr);
    if (guard != nullptr && at >= guard->begin && at < guard->end) {
      siglongjmp(guard->jump, 1);
    }
  }
  for (std::atomic<SignalCleanup>& slot : cleanups) {
    if (const SignalCleanup cleanup = slot.load()) cleanup();
  }
  if (const char* path = pending.load()) ::unlink(path);
  // The other handled signals are blocked while this runs: the signal
  // raised again ends the process as soon as the handler returns.
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(sig, &action, nullptr);
  ::raise(sig);
}

}  // namespace

void setPendingRemoval(const std::string& path) {
  if (path.size() >= sizeof paths[0]) {
    clearPendingRemoval();
    return;
  }
  char* const buffer = paths[nextPath];
  nextPath ^= 1;
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  pending.store(buffer);
}

void clearPendingRemoval() { pending.store(nullptr); }

void addSignalCleanup(SignalCleanup cleanup) {
  for (std::atomic<SignalCleanup>& slot : cleanups) {
    if (slot.load() == cleanup) return;
  }
  for (std::atomic<SignalCleanup>& slot : cleanups) {
    SignalCleanup empty = nullptr;
    if (slot.compare_exchange_strong(empty, cleanup)) return;
  }
}

void removeSignalCleanup(SignalCleanup cleanup) {
  for (std::atomic<SignalCleanup>& slot : cleanups) {
    SignalCleanup held = cleanup;
    slot.compare_exchange_strong(held, nullptr);
  }
}

SignalsDeferred::SignalsDeferred() {
  const sigset_t set = handledSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

SignalsDeferred::~SignalsDeferred() {
  ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

bool copyIntoMapping(void* to, const void* from, size_t size) {
  CopyGuard guard;
  guard.begin = static_cast<const char*>(to);
  guard.end = guard.begin + size;
  // The mask is saved with the place, since the handler that jumps back
  // runs with the handled signals blocked.
  if (sigsetjmp(guard.jump, 1) != 0) {
    activeCopy = nullptr;
    return false;
  }
  activeCopy = &guard;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(to, from, size);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  activeCopy = nullptr;
  return true;
}

void installCleanupHandlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = cleanupAndDie;
  action.sa_flags = SA_SIGINFO;
  action.sa_mask = handledSignals();
  // A signal that the process was started ignoring (nohup's SIGHUP, a
  // background job's SIGINT) stays ignored.
  const auto handle = [&action](int sig) {
    struct sigaction old;
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
      return;
    }
    ::sigaction(sig, &action, nullptr);
  };
  for (int sig : fatalSignals) handle(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) handle(sig);
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &action, nullptr);
}

}  // namespace dnc
