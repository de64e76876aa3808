#include "io/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

namespace dnc {

namespace {

// The named temporary file that a signal handler must remove, if any. Only
// async-signal-safe calls touch it from the handler.
char pendingPath[8192];
volatile sig_atomic_t pendingSet = 0;

void setPending(const std::string& path) {
  if (path.size() >= sizeof pendingPath) return;
  pendingSet = 0;
  std::memcpy(pendingPath, path.c_str(), path.size() + 1);
  pendingSet = 1;
}

void clearPending() { pendingSet = 0; }

extern "C" void cleanupAndDie(int sig) {
  if (pendingSet) ::unlink(pendingPath);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(sig, &action, nullptr);
  ::raise(sig);
}

const char* toolName = "dnc";

void outOfMemory() {
  if (pendingSet) ::unlink(pendingPath);
  const char* parts[] = {toolName, ": error: out of memory\n"};
  for (const char* part : parts) {
    if (::write(2, part, std::strlen(part)) < 0) break;
  }
  ::_exit(1);
}

std::string reason(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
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

bool syncFolder(const std::string& folder, std::string* error) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    *error = reason("syncing its folder");
    return false;
  }
  const bool ok = ::fsync(dir) == 0 || errno == EINVAL;
  if (!ok) *error = reason("syncing its folder");
  ::close(dir);
  return ok;
}

}  // namespace

bool writeAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size != 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool namesOpenFile(const std::string& path, int fd) {
  struct stat open, named;
  return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool replaceable(const std::string& path, std::string* error) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    *error = std::strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    *error = std::strerror(EISDIR);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = "not a regular file";
    return false;
  }
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  return true;
}

bool OutputFile::create(const std::string& path, std::string* error) {
  abandon();
  path_ = path;
  folder_ = folderOf(path);
  fd_ = ::open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd_ >= 0) {
    named_ = false;
    return true;
  }
  // File systems without unnamed files get a named one, removed on failure.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    *error = std::strerror(errno);
    return false;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    tempPath_ = randomName(folder_);
    setPending(tempPath_);
    fd_ = ::open(tempPath_.c_str(),
                 O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd_ >= 0) {
      named_ = true;
      return true;
    }
    clearPending();
    if (errno != EEXIST) break;
  }
  *error = std::strerror(errno);
  return false;
}

bool OutputFile::write(const void* data, size_t size, std::string* error) {
  if (writeAll(fd_, data, size)) return true;
  *error = std::strerror(errno);
  return false;
}

bool OutputFile::writeAt(const void* data, size_t size, uint64_t offset,
                         std::string* error) {
  const char* p = static_cast<const char*>(data);
  while (size != 0) {
    const ssize_t n = ::pwrite(fd_, p, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = std::strerror(errno);
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool OutputFile::commit(std::string* error) {
  if (::fsync(fd_) != 0) {
    *error = reason("syncing");
    abandon();
    return false;
  }
  if (named_) {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
      *error = reason("closing");
      abandon();
      return false;
    }
    if (::rename(tempPath_.c_str(), path_.c_str()) != 0) {
      *error = reason("renaming");
      abandon();
      return false;
    }
    clearPending();
    named_ = false;
  } else {
    if (linkUnnamed(fd_, path_) != 0) {
      if (errno != EEXIST) {
        *error = reason("linking");
        abandon();
        return false;
      }
      // An older file is there: link beside it, then rename over it.
      bool linked = false;
      for (int attempt = 0; attempt < 100 && !linked; ++attempt) {
        tempPath_ = randomName(folder_);
        setPending(tempPath_);
        linked = linkUnnamed(fd_, tempPath_) == 0;
        if (!linked) clearPending();
        if (!linked && errno != EEXIST) break;
      }
      if (!linked) {
        *error = reason("linking");
        abandon();
        return false;
      }
      if (::rename(tempPath_.c_str(), path_.c_str()) != 0) {
        *error = reason("renaming");
        ::unlink(tempPath_.c_str());
        clearPending();
        abandon();
        return false;
      }
      clearPending();
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
      *error = reason("closing");
      return false;
    }
  }
  return syncFolder(folder_, error);
}

void OutputFile::abandon() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (named_) {
    ::unlink(tempPath_.c_str());
    clearPending();
    named_ = false;
  }
}

void installOutOfMemoryHandler(const char* tool) {
  toolName = tool;
  std::set_new_handler(outOfMemory);
}

void installCleanupHandlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = cleanupAndDie;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &action, nullptr);
  std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace dnc
