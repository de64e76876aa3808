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

std::string randomName(const std::string& folder) {
  unsigned char bytes[6];
  if (::getrandom(bytes, sizeof bytes, 0) != sizeof bytes) {
    const unsigned long mix =
        static_cast<unsigned long>(::getpid()) * 2654435761u ^
        static_cast<unsigned long>(::time(nullptr));
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = (mix >> (8 * i)) & 255;
  }
  static const char alphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name = folder + "/.dnc-";
  for (unsigned char b : bytes) name += alphabet[b % 62];
  return name + ".tmp";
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
    tempPath_ = randomName(folder_);
    setPendingRemoval(tempPath_);
    bool taken = false;
    status = take(tempPath_, &taken);
    if (status.ok()) {
      pendingRemovalMade();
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
  fd_ = ::open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd_ >= 0) {
    named_ = false;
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
  return writeAll(fd_, data, size);
}

Status OutputFile::writeAt(const void* data, size_t size, uint64_t offset) {
  return mapped_.writeAt(fd_, data, size, offset);
}

Status OutputFile::commit(bool replace, OlderFile* older) {
  OlderFile found = OlderFile::none;
  if (older == nullptr) older = &found;
  *older = OlderFile::none;
  Status status = ::fsync(fd_) == 0 ? Status() : failed("syncing", errno);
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
  struct stat st;
  const bool there = replace && ::lstat(path_.c_str(), &st) == 0;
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
    // An older file is there: link beside it, then rename over it.
    const Status beside =
        takeFreshName([this](const std::string& name, bool* nameTaken) {
          return linkUnnamed(fd_, name, nameTaken);
        });
    if (!beside.ok()) return beside;
    if (const Status renamed = renameTo(tempPath_, path_, true, &taken);
        !renamed.ok()) {
      ::unlink(tempPath_.c_str());
      clearPendingRemoval();
      return renamed;
    }
    *older = OlderFile::replaced;
    clearPendingRemoval();
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return failed("closing", errno);
  return Status();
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
