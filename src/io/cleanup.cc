#include "io/cleanup.h"

#include <setjmp.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace dnc {

namespace {

// Only async-signal-safe calls touch these from the handler. A slot is
// written by its own thread alone, its path while it is not set; making is
// set while its thread may be making the file, from before it looks
// whether the process is ending until the file is made or given up.
struct PendingPath {
  std::atomic<int> set{0};
  std::atomic<int> making{0};
  char path[8192];
};
constexpr int pendingSlots = 64;
PendingPath pending[pendingSlots];
std::atomic<int> slotsTaken{0};
thread_local int ownIndex = -1;  // read by the handler: no guard

// The calling thread's slot, or null beyond the slots.
PendingPath* ownSlot() {
  if (ownIndex < 0) ownIndex = slotsTaken.fetch_add(1);
  return ownIndex < pendingSlots ? &pending[ownIndex] : nullptr;
}

// Set by the handler before it looks at the slots.
std::atomic<int> ending{0};

// What a thread does while a signal ends the process: nothing more.
void waitForTheEnd() {
  for (;;) ::pause();
}

// Lets the threads that are making a file finish it (for a second at the
// most), so that the loop after sees every file made.
void waitForFilesBeingMade() {
  for (int waited = 0; waited < 1000; ++waited) {
    bool any = false;
    for (int i = 0; i < pendingSlots; ++i) {
      if (i != ownIndex && pending[i].making.load()) any = true;
    }
    if (!any) return;
    const timespec pause = {0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
}

std::atomic<int> lineFd{-1};
std::atomic<size_t> lineColumns{0};

void eraseLine() {
  const int fd = lineFd.load();
  if (fd < 0) return;
  static const char spaces[] =
      "                                                                ";
  size_t left = lineColumns.load();
  (void)!::write(fd, "\r", 1);
  while (left > 0) {
    const size_t n = left < sizeof spaces - 1 ? left : sizeof spaces - 1;
    if (::write(fd, spaces, n) <= 0) break;
    left -= n;
  }
  (void)!::write(fd, "\r", 1);
}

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
  const int saved = errno;
  ending = 1;
  waitForFilesBeingMade();
  for (std::atomic<SignalCleanup>& slot : cleanups) {
    if (const SignalCleanup cleanup = slot.load()) cleanup();
  }
  for (PendingPath& p : pending) {
    if (p.set.load()) ::unlink(p.path);
  }
  eraseLine();
  // The other handled signals are blocked while this runs: the signal
  // raised again ends the process as soon as the handler returns.
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(sig, &action, nullptr);
  ::raise(sig);
  errno = saved;
}

}  // namespace

void makingPendingFile() {
  PendingPath* slot = ownSlot();
  if (slot == nullptr) return;
  slot->set = 0;
  slot->making = 1;
  if (ending) {
    slot->making = 0;
    waitForTheEnd();
  }
}

void setPendingRemoval(const std::string& path) {
  PendingPath* slot = ownSlot();
  if (slot == nullptr) return;
  slot->set = 0;
  if (path.size() < sizeof slot->path) {
    std::memcpy(slot->path, path.c_str(), path.size() + 1);
    slot->set = 1;
  }
  slot->making = 0;
}

void clearPendingRemoval() {
  if (PendingPath* slot = ownSlot()) {
    slot->set = 0;
    slot->making = 0;
  }
}

void setLineToErase(int fd, size_t columns) {
  lineColumns = columns;
  lineFd = fd;
}

void clearLineToErase() { lineFd = -1; }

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
