#include "base/processors.h"

#include "base/platform.h"

#ifdef __linux__
#include <sched.h>
#endif

#include <thread>

namespace dnc {

unsigned availableProcessors() {
#if DNC_HAVE_THREADS
  unsigned n = 0;
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    n = static_cast<unsigned>(CPU_COUNT(&set));
  }
#endif
  if (n == 0) n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
#else
  return 1;
#endif
}

}  // namespace dnc
