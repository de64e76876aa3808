#include "io/cleanup.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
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

extern "C" void cleanupAndDie(int sig) {
  const int saved = errno;
  ending = 1;
  waitForFilesBeingMade();
  for (PendingPath& p : pending) {
    if (p.set.load()) ::unlink(p.path);
  }
  eraseLine();
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(sig, &action, nullptr);
  ::raise(sig);
  errno = saved;
}

}  // namespace

void setPendingRemoval(const std::string& path) {
  PendingPath* slot = ownSlot();
  if (slot == nullptr) return;
  slot->set = 0;
  slot->making = 1;
  if (ending) {
    slot->making = 0;
    waitForTheEnd();
  }
  if (path.size() >= sizeof slot->path) return;
  std::memcpy(slot->path, path.c_str(), path.size() + 1);
  slot->set = 1;
}

void pendingRemovalMade() {
  if (PendingPath* slot = ownSlot()) slot->making = 0;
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

void installCleanupHandlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = cleanupAndDie;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    ::sigaction(sig, &action, nullptr);
  }
  std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace dnc
