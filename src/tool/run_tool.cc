#include "tool/run_tool.h"

#include <cstdio>
#include <new>

#include "io/cleanup.h"

namespace dnc {

int runTool(const char* name, const std::function<int()>& body) {
  installCleanupHandlers();
  try {
    return body();
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: error: out of memory\n", name);
    return 1;
  }
}

}  // namespace dnc
