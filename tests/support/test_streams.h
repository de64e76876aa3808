// A byte source and sink over strings for the tests of the streams, with
// failures on demand.
#ifndef DNC_TESTS_SUPPORT_TEST_STREAMS_H_
#define DNC_TESTS_SUPPORT_TEST_STREAMS_H_

#include <algorithm>
#include <atomic>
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

 protected:
  const std::string& text_;
  size_t readSize_;
  size_t failAt_;
  size_t at_ = 0;
};

// A TextSource that can also be read at offsets, as a regular file: a read
// at offsets that reaches failAt fails, and from the shrinkAfter-th read at
// offsets on the text looks shrunkTo bytes long.
class PositionalTextSource : public TextSource {
 public:
  PositionalTextSource(const std::string& text, size_t readSize,
                       size_t failAt = SIZE_MAX, size_t shrinkAfter = SIZE_MAX,
                       size_t shrunkTo = 0)
      : TextSource(text, readSize, failAt),
        shrinkAfter_(shrinkAfter),
        shrunkTo_(shrunkTo) {}
  bool canReadAt() const override { return true; }
  Status readAt(void* data, size_t size, uint64_t offset,
                size_t* got) override {
    *got = 0;
    const size_t calls = ++readsAt_;
    const size_t from = at_ + static_cast<size_t>(offset);
    if (from + size > failAt_) {
      return Status::readFailed("reading the text", "failed");
    }
    const size_t length = calls >= shrinkAfter_ ? shrunkTo_ : text_.size();
    if (from >= length) return Status();
    *got = std::min(size, length - from);
    std::memcpy(data, text_.data() + from, *got);
    return Status();
  }
  size_t readsAt() const { return readsAt_; }

 private:
  size_t shrinkAfter_;
  size_t shrunkTo_;
  std::atomic<size_t> readsAt_{0};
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
