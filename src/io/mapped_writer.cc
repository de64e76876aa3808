#include "io/mapped_writer.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

#include "io/cleanup.h"
#include "io/fd_stream.h"
#include "io/posix_error.h"

namespace dnc {

namespace {

uint64_t pageBytes() {
  static const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

bool onTmpfs(int fd) {
  struct statfs fs;
  return ::fstatfs(fd, &fs) == 0 &&
         static_cast<unsigned long>(fs.f_type) == TMPFS_MAGIC;
}

// What came of allocating the pages of a range of a mapping.
enum class Populated {
  yes,
  unsupported,  // the kernel cannot (EINVAL)
  noPage,       // a page cannot be had (EFAULT, or another errno)
};

// Allocates the pages of [begin, end) of a shared mapping.
Populated populate(char* begin, char* end) {
  for (;;) {
    if (::madvise(begin, static_cast<size_t>(end - begin),
                  MADV_POPULATE_WRITE) == 0) {
      return Populated::yes;
    }
    if (errno == EINVAL) return Populated::unsupported;
    if (errno != EINTR) return Populated::noPage;
  }
}

// Reserves [offset, offset + size) of fd.
Status reserve(int fd, uint64_t offset, size_t size) {
  for (;;) {
    if (::fallocate(fd, 0, static_cast<off_t>(offset),
                    static_cast<off_t>(size)) == 0) {
      return Status();
    }
    if (errno != EINTR) return posixError(ErrorCode::writeFailed, "", errno);
  }
}

Status truncated() {
  return Status(ErrorCode::writeFailed,
                "the output file was truncated by another process while it "
                "was written");
}

}  // namespace

MappedWriter::~MappedWriter() {
  std::lock_guard<std::mutex> lock(mutex_);
  unmapAll();
}

void MappedWriter::unmapAll() {
  for (const std::unique_ptr<Segment>& segment : segments_) {
    if (segment->base != nullptr) ::munmap(segment->base, segmentBytes_);
  }
  segments_.clear();
}

void MappedWriter::follow(int fd, const struct stat& st) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (st.st_dev == device_ && st.st_ino == inode_) return;
  unmapAll();
  device_ = st.st_dev;
  inode_ = st.st_ino;
  reached_ = 0;
  const off_t position = ::lseek(fd, 0, SEEK_CUR);
  position_ = position > 0 ? static_cast<uint64_t>(position) : 0;
}

char* MappedWriter::segmentBase(int fd, size_t index) {
  while (segments_.size() <= index) {
    segments_.push_back(std::make_unique<Segment>());
    // The bytes written at the position count as done.
    const uint64_t start = (segments_.size() - 1) * segmentBytes_;
    if (position_ > start) {
      const uint64_t below = position_ - start;
      segments_.back()->done = below < segmentBytes_ ? below : segmentBytes_;
    }
  }
  Segment& segment = *segments_[index];
  if (segment.base != nullptr) return segment.base;
  // A mapping needs a descriptor open for reading: fd may not be.
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  const int rw = ::open(proc, O_RDWR | O_CLOEXEC);
  if (rw < 0) return nullptr;
  void* map = ::mmap(nullptr, segmentBytes_, PROT_READ | PROT_WRITE, MAP_SHARED,
                     rw, static_cast<off_t>(index * segmentBytes_));
  ::close(rw);  // the mapping keeps the file
  if (map == MAP_FAILED) return nullptr;
  segment.base = static_cast<char*>(map);
  return segment.base;
}

Status MappedWriter::writeInSegment(int fd, const char* data, size_t size,
                                    uint64_t offset) {
  const size_t index = static_cast<size_t>(offset / segmentBytes_);
  char* base;
  Segment* segment = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    base = segmentBase(fd, index);
    if (base != nullptr) segment = segments_[index].get();
  }
  if (base == nullptr) return writeAllAt(fd, data, size, offset);
  const uint64_t at = offset - index * segmentBytes_;
  const uint64_t page = pageBytes();
  const uint64_t pagesBegin = at / page * page;
  const uint64_t pagesEnd = (at + size + page - 1) / page * page;
  switch (populate(base + pagesBegin, base + pagesEnd)) {
    case Populated::yes:
      break;
    case Populated::unsupported:
      pwriteOnly_.store(true, std::memory_order_relaxed);
      return writeAllAt(fd, data, size, offset);
    case Populated::noPage: {
      // The range lies past the file's end, which only another process can
      // have moved (the file was grown to the range's end); or else the
      // file system says why, or has room now.
      struct stat st;
      if (::fstat(fd, &st) == 0 &&
          static_cast<uint64_t>(st.st_size) < offset + size) {
        return truncated();
      }
      if (const Status reserved = reserve(fd, offset, size); !reserved.ok()) {
        return reserved;
      }
      break;
    }
  }
  if (!copyIntoMapping(base + at, data, size)) return truncated();
  // The pages wholly inside the range leave the process's memory (their
  // bytes stay in the file); the two at its ends may be a neighbour's too.
  const uint64_t first = (at + page - 1) / page * page;
  const uint64_t last = (at + size) / page * page;
  if (last > first) ::madvise(base + first, last - first, MADV_DONTNEED);
  if (segment->done.fetch_add(size) + size == segmentBytes_) {
    std::lock_guard<std::mutex> lock(mutex_);
    ::munmap(segment->base, segmentBytes_);
    segment->base = nullptr;
  }
  return Status();
}

Status MappedWriter::writeAt(int fd, const void* data, size_t size,
                             uint64_t offset) {
  const char* bytes = static_cast<const char*>(data);
  struct stat st;
  if (size == 0 || pwriteOnly_.load(std::memory_order_relaxed) ||
      ::fstat(fd, &st) != 0 || !onTmpfs(fd)) {
    return writeAllAt(fd, bytes, size, offset);
  }
  follow(fd, st);
  // The file has been grown to reached_ (read before its size), so a file
  // found shorter was cut by another process.
  const uint64_t reached = reached_.load();
  if (reached != 0 && (::fstat(fd, &st) != 0 ||
                       static_cast<uint64_t>(st.st_size) < reached)) {
    return truncated();
  }
  // The file grows to the range's end by reserving its last byte: that
  // never makes it shorter, whatever other threads make it meanwhile
  // (ftruncate() could cut what a pwrite() has just put past the end).
  const uint64_t end = offset + size;
  if (static_cast<uint64_t>(st.st_size) < end) {
    if (const Status grown = reserve(fd, end - 1, 1); !grown.ok()) {
      return grown;
    }
  }
  for (uint64_t was = reached_.load();
       was < end && !reached_.compare_exchange_weak(was, end);) {
  }
  // Segment by segment.
  while (size != 0) {
    const uint64_t segmentEnd = (offset / segmentBytes_ + 1) * segmentBytes_;
    const size_t part = static_cast<size_t>(
        end < segmentEnd ? end - offset : segmentEnd - offset);
    if (const Status written = writeInSegment(fd, bytes, part, offset);
        !written.ok()) {
      return written;
    }
    bytes += part;
    offset += part;
    size -= part;
  }
  return Status();
}

}  // namespace dnc
