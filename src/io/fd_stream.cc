#include "io/fd_stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dnc {

bool FdSource::read(void* data, size_t size, size_t* got) {
  for (;;) {
    const ssize_t n = ::read(fd_, data, size);
    if (n >= 0) {
      *got = static_cast<size_t>(n);
      return true;
    }
    if (errno != EINTR) {
      error_ = std::strerror(errno);
      *got = 0;
      return false;
    }
  }
}

bool FdSink::write(const void* data, size_t size) {
  if (writeAll(fd_, data, size)) return true;
  error_ = std::strerror(errno);
  return false;
}

bool OutputFileSink::write(const void* data, size_t size) {
  std::string why;
  if (file_->write(data, size, &why)) return true;
  fail(why);
  return false;
}

bool OutputFileSink::writeAt(const void* data, size_t size, uint64_t offset) {
  std::string why;
  if (file_->writeAt(data, size, offset, &why)) return true;
  fail(why);
  return false;
}

void OutputFileSink::fail(const std::string& why) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (error_.empty()) error_ = why;
}

std::string OutputFileSink::error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

}  // namespace dnc
