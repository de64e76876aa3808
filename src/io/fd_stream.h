// Byte sources and sinks on file descriptors.
#ifndef DNC_IO_FD_STREAM_H_
#define DNC_IO_FD_STREAM_H_

#include <cstddef>
#include <string>
#include <utility>

#include "dnc/stream.h"

namespace dnc {

// Writes all size bytes of data to fd, retrying interrupted and short
// writes. False on failure, with errno telling why.
bool writeAll(int fd, const void* data, size_t size);

// Reads a file descriptor, retrying interrupted reads. A failed read's
// status has the context given here ("reading in.txt", a file's name).
class FdSource : public ByteSource {
 public:
  FdSource(int fd, std::string context)
      : fd_(fd), context_(std::move(context)) {}
  Status read(void* data, size_t size, size_t* got) override;

 private:
  int fd_;
  std::string context_;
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

// Accepts and drops every byte.
class NullSink : public ByteSink {
 public:
  Status write(const void*, size_t) override { return Status(); }
};

}  // namespace dnc

#endif  // DNC_IO_FD_STREAM_H_
