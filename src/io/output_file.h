// Writing a file so that it appears complete or not at all.
#ifndef DNC_IO_OUTPUT_FILE_H_
#define DNC_IO_OUTPUT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "dnc/status.h"
#include "dnc/stream.h"
#include "io/mapped_writer.h"

namespace dnc {

// A new version of the file at a path. The bytes go to a temporary file in
// the path's folder, unnamed where the file system allows (so that nothing
// is left even after SIGKILL); commit() syncs it and puts it in place under
// the path in one step. Until then, an older file at the path stays as it
// is, and an uncommitted temporary file is removed by the destructor, by
// abandon(), or by the handlers of installCleanupHandlers().
//
// A failure is a writeFailed status whose message says why; it has no
// context, which the caller gives.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { abandon(); }

  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file for path, with mode 0666 less the umask.
  Status create(const std::string& path);

  // Appends size bytes. REQUIRES: create() succeeded, not yet committed.
  Status write(const void* data, size_t size);

  // Writes size bytes at offset from the start of the file; safe from
  // several threads at once for distinct ranges, which are then written at
  // once (through MappedWriter). REQUIRES: create() succeeded, not yet
  // committed.
  Status writeAt(const void* data, size_t size, uint64_t offset);

  // Syncs the data, puts the file in place under the path (replacing an
  // older file there) and syncs the folder. On failure the older file is
  // as it was, unless the failure is the final close or sync of the folder,
  // which the message then names.
  Status commit();

  // Drops the temporary file. Nothing under the path changes.
  void abandon();

 private:
  std::string path_;
  std::string folder_;
  int fd_ = -1;
  bool named_ = false;  // the temporary file has a name in the folder
  std::string tempPath_;
  MappedWriter mapped_;
};

// Writes into an OutputFile, in parallel where the stream wants to; a failed
// write's status has the context given here.
class OutputFileSink : public ByteSink {
 public:
  OutputFileSink(OutputFile* file, std::string context)
      : file_(file), context_(std::move(context)) {}
  Status write(const void* data, size_t size) override {
    return file_->write(data, size).withContext(context_);
  }
  bool canWriteAt() const override { return true; }
  Status writeAt(const void* data, size_t size, uint64_t offset) override {
    return file_->writeAt(data, size, offset).withContext(context_);
  }

 private:
  OutputFile* file_;
  std::string context_;
};

}  // namespace dnc

#endif  // DNC_IO_OUTPUT_FILE_H_
