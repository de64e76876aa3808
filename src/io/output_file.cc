#include "io/output_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>

#include "io/cleanup.h"
#include "io/fd_stream.h"
#include "io/paths.h"
#include "io/posix_error.h"

namespace dnc {

namespace {

// The status of a failed step of writing the file, with errno's reason:
// "syncing: Input/output error", or the reason alone for an empty step.
Status failed(const char* step, int error) {
  return posixError(ErrorCode::writeFailed, step, error);
}

const char nameAlphabet[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// A temporary file's name in folder: ".dnc-" and six characters, ".tmp".
std::string tempName(const std::string& folder, const unsigned char* bytes) {
  std::string name = folder + "/.dnc-";
  for (int i = 0; i < 6; ++i) name += nameAlphabet[bytes[i] % 62];
  return name + ".tmp";
}

std::string randomName(const std::string& folder) {
  unsigned char bytes[6];
  if (::getrandom(bytes, sizeof bytes, 0) != sizeof bytes) {
    const unsigned long mix =
        static_cast<unsigned long>(::getpid()) * 2654435761u ^
        static_cast<unsigned long>(::time(nullptr));
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = (mix >> (8 * i)) & 255;
  }
  return tempName(folder, bytes);
}

// The temporary name that replacing the file at path takes first, the same
// for every run on that file: where a run was killed between the link and
// the rename, the next one knows the name (FNV-1a of the file's own name).
std::string ownName(const std::string& folder, const std::string& path) {
  const size_t slash = path.find_last_of('/');
  uint64_t hash = 14695981039346656037u;
  for (size_t i = slash == std::string::npos ? 0 : slash + 1; i < path.size();
       ++i) {
    hash = (hash ^ static_cast<unsigned char>(path[i])) * 1099511628211u;
  }
  unsigned char bytes[6];
  for (unsigned char& b : bytes) {
    b = static_cast<unsigned char>(hash % 62);
    hash /= 62;
  }
  return tempName(folder, bytes);
}

bool before(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Why the file at path may not be replaced now, if anything is there;
// *there, when given, tells whether anything is.
Status refusalAt(const std::string& path, bool* there = nullptr) {
  struct stat st;
  const bool found = ::lstat(path.c_str(), &st) == 0;
  if (there != nullptr) *there = found;
  return found ? replaceRefusal(path, st) : Status();
}

// Links the unnamed file fd under name: directly with AT_EMPTY_PATH where
// the process may, otherwise through /proc. *taken tells whether a failure
// is that something is at name already.
Status linkUnnamed(int fd, const std::string& name, bool* taken) {
  *taken = false;
  if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) {
    return Status();
  }
  if (errno != EEXIST) {
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, proc, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) ==
        0) {
      return Status();
    }
  }
  *taken = errno == EEXIST;
  return failed("linking", errno);
}

// Renames from to to: over what is at to when replace is true, otherwise
// only where nothing is, where the file system allows (elsewhere by a
// second link and the removal of the first). *taken tells whether a
// failure is that something is at to.
Status renameTo(const std::string& from, const std::string& to, bool replace,
                bool* taken) {
  *taken = false;
  if (replace ? ::rename(from.c_str(), to.c_str()) == 0
              : ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                            RENAME_NOREPLACE) == 0) {
    return Status();
  }
  if (!replace && (errno == EINVAL || errno == ENOSYS) &&
      ::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0) {
    ::unlink(from.c_str());
    return Status();
  }
  *taken = errno == EEXIST;
  return failed("renaming", errno);
}

// Gives the file its owner, where the process may (a user who owns the file
// may still give it one of the user's groups), then its permission bits and
// its modification time.
Status applyAttributes(int fd, const FileAttributes& attributes) {
  if (attributes.setOwner &&
      ::fchown(fd, attributes.owner, attributes.group) != 0) {
    (void)::fchown(fd, static_cast<uid_t>(-1), attributes.group);
  }
  if (::fchmod(fd, attributes.mode) != 0) {
    return failed("setting its mode", errno);
  }
  if (attributes.setModified) {
    const timespec times[2] = {{0, UTIME_OMIT}, attributes.modified};
    if (::futimens(fd, times) != 0) {
      return failed("setting its modification time", errno);
    }
  }
  return Status();
}

Status syncFolder(const std::string& folder) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return failed("syncing its folder", errno);
  const bool ok = ::fsync(dir) == 0 || errno == EINVAL;
  const Status status = ok ? Status() : failed("syncing its folder", errno);
  ::close(dir);
  return status;
}

}  // namespace

Status OutputFile::takeFreshName(
    const std::function<Status(const std::string& name, bool* taken)>& take) {
  Status status;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = randomName(folder_);
    bool taken = false;
    // A name is pending only once it is this run's, and no signal comes
    // between the two.
    SignalsDeferred deferred;
    makingPendingFile();
    status = take(name, &taken);
    if (status.ok()) {
      tempPath_ = name;
      setPendingRemoval(tempPath_);
      return status;
    }
    clearPendingRemoval();
    if (!taken) break;
  }
  return status;
}

Status OutputFile::create(const std::string& path,
                          const FileAttributes& attributes) {
  abandon();
  path_ = path;
  folder_ = folderOf(path);
  attributes_ = attributes;
  removedLeftover_.clear();
  appended_ = 0;
  end_ = 0;
  fd_ = ::open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd_ >= 0) {
    named_ = false;
    struct stat st;
    if (::fstat(fd_, &st) == 0) created_ = st.st_ctim;
    return Status();
  }
  // File systems without unnamed files get a named one, removed on failure.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return failed("", errno);
  }
  const Status created =
      takeFreshName([this](const std::string& name, bool* taken) {
        fd_ =
            ::open(name.c_str(),
                   O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        *taken = fd_ < 0 && errno == EEXIST;
        return fd_ >= 0 ? Status() : failed("", errno);
      });
  named_ = created.ok();
  return created;
}

Status OutputFile::write(const void* data, size_t size) {
  const Status status = writeAll(fd_, data, size);
  if (status.ok()) reachEnd(appended_ += size);
  return status;
}

Status OutputFile::writeAt(const void* data, size_t size, uint64_t offset) {
  const Status status = mapped_.writeAt(fd_, data, size, offset);
  if (status.ok()) reachEnd(offset + size);
  return status;
}

void OutputFile::reachEnd(uint64_t end) {
  for (uint64_t was = end_.load();
       was < end && !end_.compare_exchange_weak(was, end);) {
  }
}

Status OutputFile::commit(bool replace, OlderFile* older) {
  OlderFile found = OlderFile::none;
  if (older == nullptr) older = &found;
  *older = OlderFile::none;
  Status status = ::fsync(fd_) == 0 ? Status() : failed("syncing", errno);
  // Only another process can have made the file shorter than what was
  // written (through /proc, or a named file's name).
  struct stat st;
  if (status.ok() && ::fstat(fd_, &st) == 0 &&
      static_cast<uint64_t>(st.st_size) < end_.load()) {
    status = Status(ErrorCode::writeFailed,
                    "the output file was truncated by another process while "
                    "it was written");
  }
  if (status.ok()) status = applyAttributes(fd_, attributes_);
  if (status.ok()) {
    status = named_ ? renameIntoPlace(replace, older)
                    : linkIntoPlace(replace, older);
  }
  if (!status.ok()) {
    abandon();
    return status;
  }
  return syncFolder(folder_);
}

Status OutputFile::renameIntoPlace(bool replace, OlderFile* older) {
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return failed("closing", errno);
  bool there = false;
  if (replace) {
    if (Status refused = refusalAt(path_, &there); !refused.ok()) {
      *older = OlderFile::unfit;
      return refused;
    }
  }
  bool taken = false;
  if (const Status renamed = renameTo(tempPath_, path_, replace, &taken);
      !renamed.ok()) {
    if (taken) *older = OlderFile::refused;
    return renamed;
  }
  if (there) *older = OlderFile::replaced;
  clearPendingRemoval();
  named_ = false;
  return Status();
}

Status OutputFile::linkIntoPlace(bool replace, OlderFile* older) {
  bool taken = false;
  if (const Status linked = linkUnnamed(fd_, path_, &taken); !linked.ok()) {
    if (!taken || !replace) {
      if (taken) *older = OlderFile::refused;
      return linked;
    }
    if (Status refused = refusalAt(path_); !refused.ok()) {
      *older = OlderFile::unfit;
      return refused;
    }
    if (const Status replaced = replaceBeside(); !replaced.ok()) {
      return replaced;
    }
    *older = OlderFile::replaced;
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return failed("closing", errno);
  return Status();
}

bool OutputFile::isLeftover(const std::string& name) const {
  struct stat st;
  return ::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         st.st_uid == ::geteuid() && st.st_nlink == 1 &&
         before(st.st_ctim, created_);
}

Status OutputFile::replaceBeside() {
  const std::string own = ownName(folder_, path_);
  std::string name = own;
  Status linked;
  for (int attempt = 0; attempt < 100; ++attempt) {
    bool taken = false;
    {
      SignalsDeferred deferred;
      makingPendingFile();
      linked = linkUnnamed(fd_, name, &taken);
      if (linked.ok()) {
        setPendingRemoval(name);
        const Status renamed = renameTo(name, path_, true, &taken);
        if (!renamed.ok()) ::unlink(name.c_str());
        clearPendingRemoval();
        return renamed;
      }
      clearPendingRemoval();
    }
    if (!taken) break;
    if (name == own && removedLeftover_.empty() && isLeftover(own) &&
        ::unlink(own.c_str()) == 0) {
      removedLeftover_ = own;
      continue;
    }
    name = randomName(folder_);
  }
  return linked;
}

void OutputFile::abandon() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (named_) {
    ::unlink(tempPath_.c_str());
    clearPendingRemoval();
    named_ = false;
  }
}

}  // namespace dnc
