// Writing one file from several threads at once: copies into a shared
// mapping of the file, where write() and pwrite() would take one lock of the
// file in turn.
#ifndef DNC_IO_MAPPED_WRITER_H_
#define DNC_IO_MAPPED_WRITER_H_

#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "dnc/status.h"

namespace dnc {

// Writes ranges of a file on tmpfs through a shared mapping of the file,
// mapped in segments (of 64 MiB), each mapped once and unmapped once all of
// it is written. The file grows to each range's end first (fallocate() of
// its last byte); then the pages
// of the range are allocated with MADV_POPULATE_WRITE, which the threads do
// at once, and which fails where a copy would raise SIGBUS (a full file
// system): the range's fallocate() then says why, ENOSPC or another errno.
// A range's pages leave the process's memory (not the file) as soon as it
// is copied, so that the process holds no more than the ranges being
// copied, and the file ends at the end of the furthest range.
//
// A file that another process truncates meanwhile fails the writes with
// "the output file was truncated by another process while it was
// written": the one whose copy would raise SIGBUS (caught by
// copyIntoMapping(), which needs installCleanupHandlers()), one whose
// range is found past the file's end, and every one after the file is
// found shorter than the ranges that it was grown to.
//
// On other file systems (where pwrite() is as fast, or where a mapping
// allocates at the copy), where the kernel cannot populate, or where a
// segment cannot be mapped, the range is written with pwrite().
class MappedWriter {
 public:
  static constexpr uint64_t defaultSegmentBytes = uint64_t{64} << 20;

  // REQUIRES: segmentBytes is a multiple of the page size.
  explicit MappedWriter(uint64_t segmentBytes = defaultSegmentBytes)
      : segmentBytes_(segmentBytes) {}
  ~MappedWriter();

  MappedWriter(const MappedWriter&) = delete;
  MappedWriter& operator=(const MappedWriter&) = delete;

  // Writes size bytes of data at offset into the file open at fd (for
  // writing; it is opened anew for reading too, as a mapping needs). A
  // failure is a writeFailed status without context. Safe from several
  // threads at once for distinct ranges.
  // REQUIRES: fd is a regular file open for writing; no one else makes it
  // longer (one that cuts it short fails the writes, as above); the ranges
  // come after the bytes written at fd's position.
  Status writeAt(int fd, const void* data, size_t size, uint64_t offset);

 private:
  struct Segment {
    char* base = nullptr;           // null until mapped, and once unmapped
    std::atomic<uint64_t> done{0};  // bytes of it written
  };

  // Forgets what it knew of another file than the one that st describes,
  // and learns fd's position.
  void follow(int fd, const struct stat& st);
  // Writes size bytes at offset, within one segment: copies them through
  // the segment's mapping, or writes them with pwrite() where it cannot be
  // mapped or the kernel cannot populate it.
  Status writeInSegment(int fd, const char* data, size_t size, uint64_t offset);
  // The segment's mapping, made where there is none; null if it cannot be.
  // REQUIRES: mutex_.
  char* segmentBase(int fd, size_t index);
  void unmapAll();  // REQUIRES: mutex_

  const uint64_t segmentBytes_;
  std::mutex mutex_;
  dev_t device_ = 0;  // the file that the fields below are of
  ino_t inode_ = 0;
  uint64_t position_ = 0;  // fd's position when it was followed
  std::vector<std::unique_ptr<Segment>> segments_;
  // The end of the furthest range that the file has been grown to.
  std::atomic<uint64_t> reached_{0};
  // Set once the kernel has said it cannot populate a mapping: pwrite()
  // from then on.
  std::atomic<bool> pwriteOnly_{false};
};

}  // namespace dnc

#endif  // DNC_IO_MAPPED_WRITER_H_
