// Writing a file so that it appears complete or not at all.
#ifndef DNC_IO_OUTPUT_FILE_H_
#define DNC_IO_OUTPUT_FILE_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "dnc/status.h"
#include "dnc/stream.h"
#include "io/mapped_writer.h"

namespace dnc {

// What a file gets before it takes its name: its permission bits, where
// the process may give it its owner, and a modification time.
struct FileAttributes {
  mode_t mode = 0600;
  bool setOwner = false;  // give the owner and group below
  uid_t owner = 0;
  gid_t group = 0;
  bool setModified = false;  // give the modification time below
  timespec modified{};
};

// What a commit found at the path.
enum class OlderFile {
  none,      // nothing: the file is new
  replaced,  // an older file, now replaced
  refused,   // an older file, left as it is since it may not be replaced
};

// A new version of the file at a path. The bytes go to a temporary file in
// the path's folder, unnamed where the file system allows (so that nothing
// is left even after SIGKILL); commit() syncs it and puts it in place under
// the path in one step. Until then, an older file at the path stays as it
// is, and an uncommitted temporary file is removed by the destructor, by
// abandon(), or by the handlers of installCleanupHandlers().
//
// A failure is a writeFailed status whose message says why, with the step
// that failed as its context where there is one ("syncing", "renaming");
// which file it concerns, the caller says.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { abandon(); }

  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file for path with mode 0600; commit() gives it
  // attributes. path names the file itself, not a symbolic link to it.
  Status create(const std::string& path, const FileAttributes& attributes);

  // Appends size bytes. REQUIRES: create() succeeded, not yet committed.
  Status write(const void* data, size_t size);

  // Writes size bytes at offset from the start of the file; safe from
  // several threads at once for distinct ranges, which are then written at
  // once (through MappedWriter). REQUIRES: create() succeeded, not yet
  // committed.
  Status writeAt(const void* data, size_t size, uint64_t offset);

  // Syncs the data, gives the file its attributes (an owner that the
  // process may not give is let be), puts it in place under the path and
  // syncs the folder. An older file at the path is replaced when replace is
  // true; otherwise the commit fails and leaves it as it is, however late it
  // appeared. *older, when given, tells which. On failure the older file is
  // as it was,
  // unless the failure is the final close or sync of the folder, which the
  // message then names.
  Status commit(bool replace = true, OlderFile* older = nullptr);

  // Drops the temporary file. Nothing under the path changes.
  void abandon();

 private:
  // Calls take() with random names in the folder, the name in tempPath_
  // and left to the cleanup handlers, until it succeeds or fails otherwise
  // than with a name that is taken (*taken), at most 100 times; returns
  // what the last call returned.
  Status takeFreshName(
      const std::function<Status(const std::string& name, bool* taken)>& take);
  // The steps of commit() after the sync and the attributes, for a named
  // and an unnamed temporary file.
  Status renameIntoPlace(bool replace, OlderFile* older);
  Status linkIntoPlace(bool replace, OlderFile* older);

  std::string path_;
  std::string folder_;
  int fd_ = -1;
  bool named_ = false;  // the temporary file has a name in the folder
  std::string tempPath_;
  FileAttributes attributes_;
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
