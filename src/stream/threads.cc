#include "stream/threads.h"

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <new>
#include <system_error>

#include "base/processors.h"

namespace dnc {

Status readArrived(ByteSource& in, void* data, size_t size, size_t* got,
                   bool* ended) {
  auto* bytes = static_cast<unsigned char*>(data);
  *got = 0;
  *ended = false;
  std::chrono::steady_clock::time_point first;
  while (*got < size) {
    size_t n = 0;
    Status status = in.read(bytes + *got, size - *got, &n);
    if (!status.ok()) return status;
    if (n == 0) {
      *ended = true;
      break;
    }
    const bool firstBytes = *got == 0;
    *got += n;
    // Only a short read asks whether more is ready, and only then the clock
    // is read: a file's reads are whole.
    if (*got == size || in.wouldWait()) break;
    const auto now = std::chrono::steady_clock::now();
    if (firstBytes) {
      first = now;
    } else if (now - first >= arrivalWait) {
      break;
    }
  }
  return Status();
}

namespace {

// Whether the address space has room for another thread's stack and some
// more: a thread that starts right at the limit (ulimit -v) cannot allocate
// even what the C library needs for its first thread_local with a
// destructor, and the C library then ends the process instead of failing.
// WebAssembly has no such limit, and an mmap there allocates and clears
// what it maps, so no probe is made.
bool roomForAnotherThread() {
#ifdef __EMSCRIPTEN__
  return true;
#else
  size_t stack = size_t{8} << 20;
#ifdef __GLIBC__
  pthread_attr_t attributes;
  if (::pthread_getattr_default_np(&attributes) == 0) {
    (void)::pthread_attr_getstacksize(&attributes, &stack);
    ::pthread_attr_destroy(&attributes);
  }
#endif
  const size_t room = stack + (size_t{8} << 20);
  void* probe = ::mmap(nullptr, room, PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (probe == MAP_FAILED) return false;
  ::munmap(probe, room);
  return true;
#endif
}

}  // namespace

bool startThreads(unsigned count, const std::function<void()>& work,
                  std::vector<std::thread>* threads) {
  for (unsigned i = 0; i < count; ++i) {
    if (!roomForAnotherThread()) break;
    try {
      threads->emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no more threads to be had
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  return !threads->empty();
}

unsigned streamThreads(unsigned requested) {
  return std::clamp(requested == 0 ? availableProcessors() : requested, 1u,
                    maxStreamThreads);
}

}  // namespace dnc
