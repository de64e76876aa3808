// Writing a file so that it appears complete or not at all.
#ifndef DNC_IO_OUTPUT_FILE_H_
#define DNC_IO_OUTPUT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace dnc {

// A new version of the file at a path. The bytes go to a temporary file in
// the path's folder, unnamed where the file system allows (so that nothing
// is left even after SIGKILL); commit() syncs it and puts it in place under
// the path in one step. Until then, an older file at the path stays as it
// is, and an uncommitted temporary file is removed by the destructor, by
// abandon(), or by the handlers of installCleanupHandlers().
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { abandon(); }

  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file for path, with mode 0666 less the umask.
  // Returns false with *error set to the reason when that fails.
  bool create(const std::string& path, std::string* error);

  // Appends size bytes. REQUIRES: create() succeeded, not yet committed.
  bool write(const void* data, size_t size, std::string* error);

  // Writes size bytes at offset from the start of the file; safe from
  // several threads at once. REQUIRES: create() succeeded, not yet
  // committed.
  bool writeAt(const void* data, size_t size, uint64_t offset,
               std::string* error);

  // Syncs the data, puts the file in place under the path (replacing an
  // older file there) and syncs the folder. On failure the older file is
  // as it was, unless the failure is the final sync of the folder.
  bool commit(std::string* error);

  // Drops the temporary file. Nothing under the path changes.
  void abandon();

 private:
  std::string path_;
  std::string folder_;
  int fd_ = -1;
  bool named_ = false;  // the temporary file has a name in the folder
  std::string tempPath_;
};

// Makes SIGINT, SIGTERM and SIGHUP remove a named temporary file of an
// OutputFile before the process ends by the signal, and makes SIGXFSZ
// ignored so that a file-size limit shows as a write error (EFBIG).
void installCleanupHandlers();

// Makes a failed allocation print "TOOL: error: out of memory" on standard
// error, remove a named temporary file of an OutputFile and end the process
// with status 1. REQUIRES: tool outlives the process (a string literal).
void installOutOfMemoryHandler(const char* tool);

// Writes all size bytes of data to fd, retrying interrupted and short
// writes. False on failure, with errno telling why.
bool writeAll(int fd, const void* data, size_t size);

// Whether path names the file open as fd (the same device and inode, links
// followed).
bool namesOpenFile(const std::string& path, int fd);

// Whether an existing file at path may be replaced by an OutputFile: false,
// with the reason, when it is a folder, not a regular file, or not writable
// by this process. A path where nothing exists may be created.
bool replaceable(const std::string& path, std::string* error);

// The folder that holds path: "." for a bare name.
std::string folderOf(const std::string& path);

}  // namespace dnc

#endif  // DNC_IO_OUTPUT_FILE_H_
