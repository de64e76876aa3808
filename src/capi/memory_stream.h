// The byte source and sink of the C interface's whole-buffer calls: a
// caller's buffers, read and written at offsets so that large streams run
// in parallel.
#ifndef DNC_CAPI_MEMORY_STREAM_H_
#define DNC_CAPI_MEMORY_STREAM_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "dnc/status.h"
#include "dnc/stream.h"

namespace dnc {

// Reads size bytes at data. REQUIRES: data outlives the source.
class MemorySource : public ByteSource {
 public:
  MemorySource(const void* data, size_t size)
      : data_(static_cast<const char*>(data)), size_(size) {}

  Status read(void* data, size_t size, size_t* got) override;
  bool canReadAt() const override { return true; }
  Status readAt(void* data, size_t size, uint64_t offset,
                size_t* got) override;

 private:
  const char* const data_;
  const size_t size_;
  size_t next_ = 0;  // what read() gives next
};

// Writes into capacity bytes at data, and keeps count of what does not fit:
// a write past the end copies what fits and succeeds, so that a stream runs
// to its end and needed() tells the room it wanted. REQUIRES: data has room
// for capacity bytes and outlives the sink.
class MemorySink : public ByteSink {
 public:
  MemorySink(void* data, size_t capacity)
      : data_(static_cast<char*>(data)), capacity_(capacity) {}

  Status write(const void* data, size_t size) override;
  bool canWriteAt() const override { return true; }
  Status writeAt(const void* data, size_t size, uint64_t offset) override;

  // The end of the furthest byte written: the size of the whole output.
  uint64_t needed() const { return end_.load(std::memory_order_relaxed); }

 private:
  char* const data_;
  const size_t capacity_;
  uint64_t next_ = 0;  // where write() goes on
  std::atomic<uint64_t> end_{0};
};

}  // namespace dnc

#endif  // DNC_CAPI_MEMORY_STREAM_H_
