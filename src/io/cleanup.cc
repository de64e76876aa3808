#include "io/cleanup.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace dnc {

namespace {

// Only async-signal-safe calls touch these from the handler.
char pendingPath[8192];
volatile sig_atomic_t pendingSet = 0;

extern "C" void cleanupAndDie(int sig) {
  if (pendingSet) ::unlink(pendingPath);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(sig, &action, nullptr);
  ::raise(sig);
}

}  // namespace

void setPendingRemoval(const std::string& path) {
  if (path.size() >= sizeof pendingPath) return;
  pendingSet = 0;
  std::memcpy(pendingPath, path.c_str(), path.size() + 1);
  pendingSet = 1;
}

void clearPendingRemoval() { pendingSet = 0; }

void installCleanupHandlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = cleanupAndDie;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &action, nullptr);
  std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace dnc
