// Byte sources and sinks on file descriptors.
#ifndef DNC_IO_FD_STREAM_H_
#define DNC_IO_FD_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "dnc/stream.h"
#include "io/mapped_writer.h"

namespace dnc {

// Writes all size bytes of data to fd, retrying interrupted and short
// writes. A failure is a writeFailed status without context.
Status writeAll(int fd, const void* data, size_t size);

// Writes all size bytes of data to fd at offset with pwrite(), retrying
// interrupted and short writes; safe from several threads at once. A
// failure is a writeFailed status without context.
Status writeAllAt(int fd, const void* data, size_t size, uint64_t offset);

// Reads a file descriptor, retrying interrupted reads. A failed read's
// status has the context given here ("reading in.txt", a file's name). A
// regular file whose offset is known can also be read at offsets, from the
// offset that it had when the source was made plus what read() gave;
// anything else (a pipe, a terminal) tells when a read would wait.
class FdSource : public ByteSource {
 public:
  FdSource(int fd, std::string context);
  Status read(void* data, size_t size, size_t* got) override;
  bool wouldWait() override;
  bool canReadAt() const override { return positional_; }
  Status readAt(void* data, size_t size, uint64_t offset, size_t* got) override;

 private:
  int fd_;
  std::string context_;
  bool positional_ = false;
  uint64_t next_ = 0;  // the file offset of the next byte of read()
};

// Writes a file descriptor in full, retrying interrupted and short writes.
// A failed write's status has the context given here.
class FdSink : public ByteSink {
 public:
  FdSink(int fd, std::string context) : fd_(fd), context_(std::move(context)) {}
  Status write(const void* data, size_t size) override;

 private:
  int fd_;
  std::string context_;
};

// Writes a regular file open as fd (standard output sent to a file) from
// its offset when the sink is made: in order with write(), and in parallel
// at offsets where the stream wants to (through a MappedWriter, so on tmpfs
// through a mapping), after what write() wrote.
// finish() moves the descriptor's offset past the last byte written, where
// whoever shares the descriptor goes on writing. After a failed write it
// leaves what a writer in order would have left: the file is cut back to
// the end of the bytes written without a gap from the start, so that it has
// no hole and none of the text that came after (bytes that the file held
// before the sink wrote there are not cut), and the offset goes there.
class PositionalFdSink : public ByteSink {
 public:
  // Whether fd suits: a regular file whose offset is known, not open for
  // appending (where the kernel writes at the end, whatever the offset).
  static bool suits(int fd);

  // REQUIRES: suits(fd).
  PositionalFdSink(int fd, std::string context);
  ~PositionalFdSink() override { finish(); }

  Status write(const void* data, size_t size) override;
  bool canWriteAt() const override { return true; }
  Status writeAt(const void* data, size_t size, uint64_t offset) override;
  // REQUIRES: no write is under way.
  void finish();

 private:
  // Counts [begin, end) as written.
  void written(uint64_t begin, uint64_t end);

  int fd_;
  std::string context_;
  uint64_t base_ = 0;
  uint64_t sizeBefore_ = 0;  // the file's size when the sink was made
  uint64_t written_ = 0;     // by write()
  std::mutex mutex_;         // guards what follows
  uint64_t end_ = 0;         // the end of the bytes written
  uint64_t prefix_ = 0;      // the end of those written without a gap
  std::map<uint64_t, uint64_t> past_;  // the ranges written past prefix_
  bool failed_ = false;
  bool finished_ = false;
  MappedWriter mapped_;  // on tmpfs, where pwrite() takes the file's lock
};

// Accepts and drops every byte.
class NullSink : public ByteSink {
 public:
  Status write(const void*, size_t) override { return Status(); }
};

}  // namespace dnc

#endif  // DNC_IO_FD_STREAM_H_
