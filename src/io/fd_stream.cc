#include "io/fd_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "io/posix_error.h"

namespace dnc {

Status writeAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size != 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return posixError(ErrorCode::writeFailed, "", errno);
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return Status();
}

Status writeAllAt(int fd, const void* data, size_t size, uint64_t offset) {
  const char* p = static_cast<const char*>(data);
  while (size != 0) {
    const ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return posixError(ErrorCode::writeFailed, "", errno);
    }
    p += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return Status();
}

FdSource::FdSource(int fd, std::string context)
    : fd_(fd), context_(std::move(context)) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0) return;
  positional_ = true;
  next_ = static_cast<uint64_t>(at);
}

Status FdSource::read(void* data, size_t size, size_t* got) {
  for (;;) {
    const ssize_t n = ::read(fd_, data, size);
    if (n >= 0) {
      *got = static_cast<size_t>(n);
      next_ += *got;
      return Status();
    }
    if (errno != EINTR) {
      *got = 0;
      return posixError(ErrorCode::readFailed, context_, errno);
    }
  }
}

bool FdSource::wouldWait() {
  if (positional_) return false;
  pollfd ready{fd_, POLLIN, 0};
  int n;
  do {
    n = ::poll(&ready, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n == 0;
}

Status FdSource::readAt(void* data, size_t size, uint64_t offset, size_t* got) {
  auto* p = static_cast<char*>(data);
  *got = 0;
  while (*got < size) {
    const ssize_t n = ::pread(fd_, p + *got, size - *got,
                              static_cast<off_t>(next_ + offset + *got));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return posixError(ErrorCode::readFailed, context_, errno);
    }
    *got += static_cast<size_t>(n);
  }
  return Status();
}

Status FdSink::write(const void* data, size_t size) {
  return writeAll(fd_, data, size).withContext(context_);
}

bool PositionalFdSink::suits(int fd) {
  struct stat st;
  const int flags = ::fcntl(fd, F_GETFL);
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flags >= 0 &&
         (flags & O_APPEND) == 0 && ::lseek(fd, 0, SEEK_CUR) >= 0;
}

PositionalFdSink::PositionalFdSink(int fd, std::string context)
    : fd_(fd), context_(std::move(context)) {
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  base_ = at > 0 ? static_cast<uint64_t>(at) : 0;
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    sizeBefore_ = static_cast<uint64_t>(st.st_size);
  }
}

// In order, write() is the cheapest way (a mapping pays off only for
// several threads at once), and it moves the descriptor's offset along.
Status PositionalFdSink::write(const void* data, size_t size) {
  if (const Status status = writeAll(fd_, data, size); !status.ok()) {
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = true;
    return status.withContext(context_);
  }
  written(written_, written_ + size);
  written_ += size;
  return Status();
}

Status PositionalFdSink::writeAt(const void* data, size_t size,
                                 uint64_t offset) {
  if (const Status status = mapped_.writeAt(fd_, data, size, base_ + offset);
      !status.ok()) {
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = true;
    return status.withContext(context_);
  }
  written(offset, offset + size);
  return Status();
}

void PositionalFdSink::written(uint64_t begin, uint64_t end) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (end > end_) end_ = end;
  if (begin != prefix_) {
    past_.emplace(begin, end);
    return;
  }
  prefix_ = end;
  for (auto next = past_.begin(); next != past_.end() && next->first == prefix_;
       next = past_.erase(next)) {
    prefix_ = next->second;
  }
}

void PositionalFdSink::finish() {
  if (finished_) return;
  finished_ = true;
  uint64_t end = end_;
  if (failed_) {
    // What a writer in order would have left; the failed range may have
    // grown the file, and ranges after it may have been written.
    end = prefix_;
    const uint64_t cut = base_ + prefix_;
    (void)::ftruncate(fd_, static_cast<off_t>(cut > sizeBefore_ ? cut
                                                                 : sizeBefore_));
  }
  (void)::lseek(fd_, static_cast<off_t>(base_ + end), SEEK_SET);
}

}  // namespace dnc
