#include "tool/run_tool.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "io/cleanup.h"
#include "io/standard_fds.h"

namespace dnc {

namespace {

// Memory held back for the moment when an allocation fails: a failed
// allocation throws, and throwing allocates, which must not fail in turn
// (the runtime would end the process instead). The first failure frees it
// and lets the allocation try again; later failures throw at once. Worker
// threads may fail at the same moment: only one of them takes the reserve.
std::atomic<void*> reserve{nullptr};

void releaseReserve() {
  if (void* held = reserve.exchange(nullptr)) {
    std::free(held);
    return;
  }
  std::set_new_handler(nullptr);
}

}  // namespace

int runTool(const char* name, const std::function<int()>& body) {
  if (!openStandardDescriptors()) {
    std::fprintf(stderr, "%s: error: cannot open /dev/null for a closed "
                 "standard descriptor\n", name);
    return 1;
  }
  installCleanupHandlers();
  // Without even the reserve, nothing could be done: say so while saying
  // needs no memory (standard error has no buffer).
  reserve = std::malloc(64 << 10);
  if (reserve.load() == nullptr) {
    std::fprintf(stderr, "%s: error: out of memory\n", name);
    return 1;
  }
  std::set_new_handler(releaseReserve);
  try {
    return body();
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: error: out of memory\n", name);
    return 1;
  }
}

}  // namespace dnc
