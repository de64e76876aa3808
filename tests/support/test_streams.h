// A byte source and sink over strings for the tests of the streams, with
// failures on demand.
#ifndef DNC_TESTS_SUPPORT_TEST_STREAMS_H_
#define DNC_TESTS_SUPPORT_TEST_STREAMS_H_

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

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
    written_.notify_all();
    return Status();
  }
  const std::string& bytes() const { return bytes_; }

  // Waits until the bytes begin with the first size bytes of expected, for
  // half a minute at most (workers write in their own time), or with wait
  // false not at all; false if they do not. *held is how many bytes there
  // were.
  bool waitForPrefix(const std::string& expected, size_t size, size_t* held,
                     bool wait = true) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool there = written_.wait_for(
        lock, wait ? std::chrono::seconds(30) : std::chrono::seconds(0), [&] {
          return bytes_.size() >= size &&
                 bytes_.compare(0, size, expected, 0, size) == 0;
        });
    *held = bytes_.size();
    return there;
  }

 private:
  bool offsets_;
  size_t failAt_;
  std::mutex mutex_;
  std::condition_variable written_;
  std::string bytes_;
  uint64_t end_ = 0;
};

// Gives the text as a pipe gives what a writer that pauses writes: the
// bytes up to each of ends (ascending; the last is the text's size) in
// reads of at most readSize bytes, then, until the next read, wouldWait().
// That next read is the writer going on: it first waits until the sink
// holds the first expected[i] bytes of output (of expectedOutput) for the
// i-th pause, and records a failure where it does not. A read after the
// read that gave 0 records a failure too, as a terminal would wait there
// for a second Ctrl-D.
class PausingSource : public ByteSource {
 public:
  PausingSource(const std::string& text, std::vector<size_t> ends,
                size_t readSize, StringSink& sink,
                const std::string& expectedOutput,
                std::vector<size_t> expected)
      : text_(text),
        ends_(std::move(ends)),
        readSize_(readSize),
        sink_(sink),
        expectedOutput_(expectedOutput),
        expected_(std::move(expected)) {}

  Status read(void* data, size_t size, size_t* got) override {
    *got = 0;
    if (ended_) {
      failures_.push_back("read again after the end");
      return Status();
    }
    if (paused_) {
      paused_ = false;
      const size_t want = expected_[burst_ - 1];
      size_t held = 0;
      // After one failure the others are told without waiting.
      if (!sink_.waitForPrefix(expectedOutput_, want, &held,
                               failures_.empty())) {
        failures_.push_back("pause " + std::to_string(burst_) + " at byte " +
                            std::to_string(at_) + ": " +
                            std::to_string(held) + " bytes out, expected " +
                            std::to_string(want));
      }
    }
    if (at_ == text_.size()) {
      ended_ = true;
      return Status();
    }
    *got = std::min({size, readSize_, ends_[burst_] - at_});
    std::memcpy(data, text_.data() + at_, *got);
    at_ += *got;
    if (at_ == ends_[burst_] && at_ != text_.size()) {
      ++burst_;
      paused_ = true;
    }
    return Status();
  }
  bool wouldWait() override { return paused_; }

  const std::vector<std::string>& failures() const { return failures_; }

 private:
  const std::string& text_;
  std::vector<size_t> ends_;
  size_t readSize_;
  StringSink& sink_;
  const std::string& expectedOutput_;
  std::vector<size_t> expected_;
  size_t at_ = 0;
  size_t burst_ = 0;  // the burst being given
  bool paused_ = false;
  bool ended_ = false;
  std::vector<std::string> failures_;
};

}  // namespace dnc

#endif  // DNC_TESTS_SUPPORT_TEST_STREAMS_H_
