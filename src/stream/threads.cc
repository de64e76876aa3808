#include "stream/threads.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "base/processors.h"

namespace dnc {

Status readFully(ByteSource& in, void* data, size_t size, size_t* got) {
  auto* bytes = static_cast<unsigned char*>(data);
  *got = 0;
  while (*got < size) {
    size_t n = 0;
    Status status = in.read(bytes + *got, size - *got, &n);
    if (!status.ok()) return status;
    if (n == 0) break;
    *got += n;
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
