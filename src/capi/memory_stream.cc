#include "capi/memory_stream.h"

#include <algorithm>
#include <cstring>

namespace dnc {

Status MemorySource::read(void* data, size_t size, size_t* got) {
  const Status status = readAt(data, size, 0, got);
  next_ += *got;
  return status;
}

Status MemorySource::readAt(void* data, size_t size, uint64_t offset,
                            size_t* got) {
  const size_t left = size_ - next_;
  *got = offset >= left ? 0 : static_cast<size_t>(std::min<uint64_t>(
                                  size, left - offset));
  if (*got != 0) std::memcpy(data, data_ + next_ + offset, *got);
  return Status();
}

Status MemorySink::write(const void* data, size_t size) {
  const Status status = writeAt(data, size, next_);
  next_ += size;
  return status;
}

Status MemorySink::writeAt(const void* data, size_t size, uint64_t offset) {
  if (size == 0) return Status();
  const uint64_t end = offset + size;
  uint64_t known = end_.load(std::memory_order_relaxed);
  while (known < end &&
         !end_.compare_exchange_weak(known, end, std::memory_order_relaxed)) {
  }
  if (offset < capacity_) {
    std::memcpy(data_ + offset, data,
                static_cast<size_t>(std::min<uint64_t>(size, capacity_ - offset)));
  }
  return Status();
}

}  // namespace dnc
