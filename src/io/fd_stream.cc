#include "io/fd_stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dnc {

bool writeAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size != 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

Status FdSource::read(void* data, size_t size, size_t* got) {
  for (;;) {
    const ssize_t n = ::read(fd_, data, size);
    if (n >= 0) {
      *got = static_cast<size_t>(n);
      return Status();
    }
    if (errno != EINTR) {
      *got = 0;
      return Status::readFailed(context_, std::strerror(errno));
    }
  }
}

Status FdSink::write(const void* data, size_t size) {
  if (writeAll(fd_, data, size)) return Status();
  return Status::writeFailed(context_, std::strerror(errno));
}

}  // namespace dnc
