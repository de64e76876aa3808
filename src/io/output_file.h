// Writing a file so that it appears complete or not at all.
#ifndef DNC_IO_OUTPUT_FILE_H_
#define DNC_IO_OUTPUT_FILE_H_

#include <sys/types.h>

#include <atomic>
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
  unfit,     // something that no file replaces (see replaceRefusal()),
             // left as it is
};

// A new version of the file at a path. The bytes go to a temporary file in
// the path's folder, unnamed where the file system allows; commit() syncs
// it and puts it in place under the path in one step. Until then, an older
// file at the path stays as it is, and an uncommitted temporary file is
// removed by the destructor, by abandon(), or by the handlers of
// installCleanupHandlers() (on any signal but SIGKILL).
//
// What SIGKILL leaves, since nothing can catch it: where the temporary file
// is named (".dnc-XXXXXX.tmp", on file systems without unnamed files), that
// file as far as it was written; where it is unnamed, nothing, but for one
// window. An unnamed file cannot take a name that is taken, so replacing an
// older file links the new one beside it, under a ".dnc-XXXXXX.tmp" name
// of the path's own (the same for every run on that path), and renames it
// over the older one: a kill between those two calls leaves the older file
// in place and the complete new one under that name, with the new file's
// mode and owner. Replacing the same path later removes such a file where
// it is the process user's own, has no other link and is older than the
// new run's temporary file (removedLeftover() names it).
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

  // Syncs the data, checks that the file still holds all that was written
  // (another process may have cut it short: "the output file was truncated
  // by another process while it was written"), gives it its attributes (an
  // owner that the process may not give is let be), puts it in place under
  // the path and syncs the folder. An older file at the path is replaced
  // when replace is true, unless replaceRefusal() refuses what is there at
  // that moment (a named pipe or a device that appeared meanwhile, say:
  // OlderFile::unfit); otherwise the commit fails and leaves it as it is,
  // however late it appeared. *older, when given, tells which. On failure
  // the older file is as it was, unless the failure is the final close or
  // sync of the folder, which the message then names.
  Status commit(bool replace = true, OlderFile* older = nullptr);

  // The leftover of an earlier run that commit() removed (see above), or
  // empty.
  const std::string& removedLeftover() const { return removedLeftover_; }

  // Drops the temporary file. Nothing under the path changes.
  void abandon();

 private:
  // Calls take() with random names in the folder, the name that it takes
  // kept in tempPath_ and left to the cleanup handlers, until it succeeds
  // or fails otherwise than with a name that is taken (*taken), at most 100
  // times; returns what the last call returned.
  Status takeFreshName(
      const std::function<Status(const std::string& name, bool* taken)>& take);
  // The steps of commit() after the sync and the attributes, for a named
  // and an unnamed temporary file.
  Status renameIntoPlace(bool replace, OlderFile* older);
  Status linkIntoPlace(bool replace, OlderFile* older);
  // Links the unnamed file beside the older file at the path and renames it
  // over that, the two calls back to back with the handled signals held
  // off; first under the path's own temporary name, removing a leftover
  // there, then under random ones.
  Status replaceBeside();
  // Whether the file at name is a leftover that replaceBeside() may remove.
  bool isLeftover(const std::string& name) const;
  // Counts the bytes up to end as written.
  void reachEnd(uint64_t end);

  std::string path_;
  std::string folder_;
  int fd_ = -1;
  bool named_ = false;  // the temporary file has a name in the folder
  std::string tempPath_;
  FileAttributes attributes_;
  struct timespec created_ = {};  // the unnamed file's ctime when made
  uint64_t appended_ = 0;         // by write()
  std::atomic<uint64_t> end_{0};  // the end of the bytes written
  std::string removedLeftover_;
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
