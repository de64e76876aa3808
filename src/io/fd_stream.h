// Byte sources and sinks on file descriptors.
#ifndef DNC_IO_FD_STREAM_H_
#define DNC_IO_FD_STREAM_H_

#include <cstdint>
#include <mutex>
#include <string>

#include "dnc/stream.h"
#include "io/output_file.h"

namespace dnc {

// Reads a file descriptor, retrying interrupted reads.
class FdSource : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  bool read(void* data, size_t size, size_t* got) override;
  // The reason of the last failed read.
  const std::string& error() const { return error_; }

 private:
  int fd_;
  std::string error_;
};

// Writes a file descriptor in full, retrying interrupted and short writes.
class FdSink : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  bool write(const void* data, size_t size) override;
  const std::string& error() const { return error_; }

 private:
  int fd_;
  std::string error_;
};

// Writes into an OutputFile, in parallel where the stream wants to.
class OutputFileSink : public ByteSink {
 public:
  explicit OutputFileSink(OutputFile* file) : file_(file) {}
  bool write(const void* data, size_t size) override;
  bool canWriteAt() const override { return true; }
  bool writeAt(const void* data, size_t size, uint64_t offset) override;
  // The reason of the first failed write.
  std::string error() const;

 private:
  void fail(const std::string& why);

  OutputFile* file_;
  mutable std::mutex mutex_;
  std::string error_;
};

}  // namespace dnc

#endif  // DNC_IO_FD_STREAM_H_
