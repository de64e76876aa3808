#include "io/output_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "io/cleanup.h"
#include "io/fd_stream.h"
#include "io/paths.h"

namespace dnc {

namespace {

Status failed(const std::string& why) {
  return Status(ErrorCode::writeFailed, why);
}

// What failed, with errno's reason: "syncing: Input/output error".
Status failedAt(const char* what) {
  return failed(std::string(what) + ": " + std::strerror(errno));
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
// the process may, otherwise through /proc.
int linkUnnamed(int fd, const std::string& name) {
  if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno == EEXIST) return -1;
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, proc, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
}

// Gives the file its owner, where the process may (a user who owns the file
// may still give it one of the user's groups), then its permission bits.
Status applyAttributes(int fd, const FileAttributes& attributes) {
  if (attributes.setOwner &&
      ::fchown(fd, attributes.owner, attributes.group) != 0) {
    (void)::fchown(fd, static_cast<uid_t>(-1), attributes.group);
  }
  if (::fchmod(fd, attributes.mode) != 0) return failedAt("setting its mode");
  return Status();
}

// Renames from to to unless something is at to (EEXIST then), where the
// file system allows; elsewhere by a second link and the removal of the
// first.
int renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                  RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) {
    return -1;
  }
  ::unlink(from.c_str());
  return 0;
}

Status syncFolder(const std::string& folder) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return failedAt("syncing its folder");
  const bool ok = ::fsync(dir) == 0 || errno == EINVAL;
  const Status status = ok ? Status() : failedAt("syncing its folder");
  ::close(dir);
  return status;
}

}  // namespace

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
    return failed(std::strerror(errno));
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    tempPath_ = randomName(folder_);
    setPendingRemoval(tempPath_);
    fd_ = ::open(tempPath_.c_str(),
                 O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0) {
      named_ = true;
      return Status();
    }
    clearPendingRemoval();
    if (errno != EEXIST) break;
  }
  return failed(std::strerror(errno));
}

Status OutputFile::write(const void* data, size_t size) {
  if (writeAll(fd_, data, size)) return Status();
  return failed(std::strerror(errno));
}

Status OutputFile::writeAt(const void* data, size_t size, uint64_t offset) {
  const int error = mapped_.writeAt(fd_, data, size, offset);
  return error == 0 ? Status() : failed(std::strerror(error));
}

Status OutputFile::commit(bool replace, OlderFile* older) {
  OlderFile found = OlderFile::none;
  if (older == nullptr) older = &found;
  *older = OlderFile::none;
  if (::fsync(fd_) != 0) {
    const Status status = failedAt("syncing");
    abandon();
    return status;
  }
  if (const Status given = applyAttributes(fd_, attributes_); !given.ok()) {
    abandon();
    return given;
  }
  if (named_) {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
      const Status status = failedAt("closing");
      abandon();
      return status;
    }
    struct stat st;
    const bool there = replace && ::lstat(path_.c_str(), &st) == 0;
    const int renamed = replace ? ::rename(tempPath_.c_str(), path_.c_str())
                                : renameNoReplace(tempPath_, path_);
    if (renamed != 0) {
      *older = errno == EEXIST ? OlderFile::refused : OlderFile::none;
      const Status status = failedAt("renaming");
      abandon();
      return status;
    }
    if (there) *older = OlderFile::replaced;
    clearPendingRemoval();
    named_ = false;
  } else {
    if (linkUnnamed(fd_, path_) != 0) {
      if (errno != EEXIST || !replace) {
        if (errno == EEXIST) *older = OlderFile::refused;
        const Status status = failedAt("linking");
        abandon();
        return status;
      }
      // An older file is there: link beside it, then rename over it.
      bool linked = false;
      for (int attempt = 0; attempt < 100 && !linked; ++attempt) {
        tempPath_ = randomName(folder_);
        setPendingRemoval(tempPath_);
        linked = linkUnnamed(fd_, tempPath_) == 0;
        if (!linked) clearPendingRemoval();
        if (!linked && errno != EEXIST) break;
      }
      if (!linked) {
        const Status status = failedAt("linking");
        abandon();
        return status;
      }
      if (::rename(tempPath_.c_str(), path_.c_str()) != 0) {
        const Status status = failedAt("renaming");
        ::unlink(tempPath_.c_str());
        clearPendingRemoval();
        abandon();
        return status;
      }
      *older = OlderFile::replaced;
      clearPendingRemoval();
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return failedAt("closing");
  }
  return syncFolder(folder_);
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
