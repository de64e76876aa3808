#include "stream/threads.h"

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

bool startThreads(unsigned count, const std::function<void()>& work,
                  std::vector<std::thread>* threads) {
  for (unsigned i = 0; i < count; ++i) {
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
