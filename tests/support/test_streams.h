// A byte source and sink over strings for the tests of the streams, with
// failures on demand.
#ifndef DNC_TESTS_SUPPORT_TEST_STREAMS_H_
#define DNC_TESTS_SUPPORT_TEST_STREAMS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "dnc/stream.h"

namespace dnc {

// Gives the text in reads of at most readSize bytes; fails once failAt
// bytes have been given.
class TextSource : public ByteSource {
 public:
  TextSource(const std::string& text, size_t readSize, size_t failAt = SIZE_MAX)
      : text_(text), readSize_(readSize), failAt_(failAt) {}
  Status read(void* data, size_t size, size_t* got) override {
    if (at_ >= failAt_) return Status::readFailed("reading the text", "failed");
    *got = std::min({size, readSize_, text_.size() - at_, failAt_ - at_});
    std::memcpy(data, text_.data() + at_, *got);
    at_ += *got;
    return Status();
  }

 private:
  const std::string& text_;
  size_t readSize_;
  size_t failAt_;
  size_t at_ = 0;
};

// Collects the bytes, in order or at offsets; fails a write that would
// reach past failAt bytes.
class StringSink : public ByteSink {
 public:
  StringSink(bool offsets, size_t failAt = SIZE_MAX)
      : offsets_(offsets), failAt_(failAt) {}
  Status write(const void* data, size_t size) override {
    return writeAt(data, size, end_);
  }
  bool canWriteAt() const override { return offsets_; }
  Status writeAt(const void* data, size_t size, uint64_t offset) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (offset + size > failAt_) {
      return Status::writeFailed("writing the output", "failed");
    }
    if (bytes_.size() < offset + size) bytes_.resize(offset + size);
    std::memcpy(bytes_.data() + offset, data, size);
    end_ = std::max<uint64_t>(end_, offset + size);
    return Status();
  }
  const std::string& bytes() const { return bytes_; }

 private:
  bool offsets_;
  size_t failAt_;
  std::mutex mutex_;
  std::string bytes_;
  uint64_t end_ = 0;
};

}  // namespace dnc

#endif  // DNC_TESTS_SUPPORT_TEST_STREAMS_H_
