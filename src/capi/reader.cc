#include "capi/reader.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

#include "dnc/stream.h"

namespace dnc {

namespace {

Status closedReader() {
  return Status(ErrorCode::readFailed, "the reader is closed");
}

Status overfilled() {
  return Status(ErrorCode::readFailed,
                "the read callback gave more bytes than it was asked");
}

}  // namespace

// Reads through the caller, or at offsets through the read-at function,
// counted from the first byte.
class ThreadedReader::Source : public ByteSource {
 public:
  explicit Source(ThreadedReader& reader) : reader_(reader) {}

  Status read(void* data, size_t size, size_t* got) override {
    if (!reader_.readAt_) return reader_.streamRead(data, size, got);
    const Status status = readAt(data, size, 0, got);
    next_ += *got;
    return status;
  }

  bool canReadAt() const override { return bool(reader_.readAt_); }

  // Reads until size bytes or the end: the function may read less.
  Status readAt(void* data, size_t size, uint64_t offset,
                size_t* got) override {
    *got = 0;
    while (*got < size) {
      size_t n = 0;
      Status status;
      try {
        status = reader_.readAt_(static_cast<char*>(data) + *got, size - *got,
                                 next_ + offset + *got, &n);
      } catch (...) {
        status = Status::outOfMemory();
      }
      if (status.ok() && n > size - *got) status = overfilled();
      if (!status.ok()) return status;
      if (n == 0) break;
      *got += n;
    }
    return Status();
  }

 private:
  ThreadedReader& reader_;
  uint64_t next_ = 0;  // where read() goes on
};

// Takes the pieces of text in order, one at a time: the pipeline writes in
// order where the sink cannot write at offsets.
class ThreadedReader::Sink : public ByteSink {
 public:
  explicit Sink(ThreadedReader& reader) : reader_(reader) {}
  Status write(const void* data, size_t size) override {
    return reader_.streamWrite(data, size);
  }

 private:
  ThreadedReader& reader_;
};

ThreadedReader::ThreadedReader(const DecodeOptions& options, ReadFunction read)
    : options_(options), read_(std::move(read)) {}

ThreadedReader::ThreadedReader(const DecodeOptions& options,
                               ReadAtFunction readAt)
    : options_(options), readAt_(std::move(readAt)) {}

ThreadedReader::~ThreadedReader() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  streamWake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

Status ThreadedReader::start() {
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    return Status::outOfMemory();
  }
  return Status();
}

void ThreadedReader::run() {
  Source in(*this);
  Sink out(*this);
  Status result;
  try {
    result = decodeStream(in, out, options_);
  } catch (...) {
    result = Status::outOfMemory();  // the one thing the library throws
  }
  std::lock_guard<std::mutex> lock(mutex_);
  result_ = result;
  done_ = true;
  callerWake_.notify_all();
}

Status ThreadedReader::streamRead(void* data, size_t size, size_t* got) {
  *got = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  if (closed_) return closedReader();
  want_ = data;
  wantSize_ = size;
  wanting_ = true;
  served_ = false;
  callerWake_.notify_all();
  streamWake_.wait(lock, [this] { return served_ || closed_; });
  wanting_ = false;
  if (!served_) return closedReader();
  *got = got_;
  return readStatus_;
}

Status ThreadedReader::streamWrite(const void* data, size_t size) {
  if (size == 0) return Status();
  std::unique_lock<std::mutex> lock(mutex_);
  streamWake_.wait(lock, [this] { return textLeft_ == 0 || closed_; });
  if (closed_) return Status(ErrorCode::writeFailed, "the reader is closed");
  text_ = static_cast<const char*>(data);
  textLeft_ = size;
  callerWake_.notify_all();
  streamWake_.wait(lock, [this] { return textLeft_ == 0 || closed_; });
  if (textLeft_ != 0) {
    return Status(ErrorCode::writeFailed, "the reader is closed");
  }
  return Status();
}

Status ThreadedReader::read(void* out, size_t capacity, size_t* outSize) {
  char* const to = static_cast<char*>(out);
  size_t n = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  while (n < capacity) {
    if (textLeft_ != 0) {
      const size_t take = std::min(textLeft_, capacity - n);
      std::memcpy(to + n, text_, take);
      text_ += take;
      textLeft_ -= take;
      n += take;
      if (textLeft_ == 0) streamWake_.notify_all();
      continue;
    }
    if (done_) break;
    if (wanting_ && !served_) {
      void* const data = want_;
      const size_t size = wantSize_;
      lock.unlock();
      size_t got = 0;
      Status status;
      try {
        status = read_(data, size, &got);
      } catch (...) {
        status = Status::outOfMemory();
      }
      if (status.ok() && got > size) status = overfilled();
      lock.lock();
      got_ = status.ok() ? got : 0;
      readStatus_ = status;
      served_ = true;
      streamWake_.notify_all();
      continue;
    }
    callerWake_.wait(lock);
  }
  *outSize = n;
  // The stream's end comes only after its text: every write has returned.
  return done_ && textLeft_ == 0 ? result_ : Status();
}

}  // namespace dnc
