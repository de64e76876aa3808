// A preloadable library that makes one chosen I/O call of a process fail, so
// that tests can drive the tools through every failure a file system can
// report. Configured by the environment:
//   DNC_FAULT_CALL    the calls to count: open (open, open64, openat,
//                     openat64), read (read, pread, pread64), write (write,
//                     pwrite, pwrite64),
//                     fsync (fsync, fdatasync),
//                     rename (rename, renameat, renameat2), linkat, close,
//                     chmod (fchmod, fchown),
//                     and those of writes through mappings: fallocate
//                     (fallocate, fallocate64), mmap (mmap, mmap64), munmap,
//                     madvise
//   DNC_FAULT_NTH     the 1-based number of the call that fails
//   DNC_FAULT_ERRNO   the errno it fails with (EIO, ENOSPC, EFBIG, EACCES,
//                     EOPNOTSUPP, EFAULT, EINVAL, ENOMEM or a number), or
//   DNC_FAULT_SIGNAL  a signal number the process sends itself instead, at
//                     that call, before the call is made
//   DNC_FAULT_REPORT  a file that gets one line "CALL N" when the fault fires
//   DNC_FAULT_NO_TMPFILE  if set, every open with O_TMPFILE fails with
//                     EOPNOTSUPP (not counted), as on file systems without
//                     unnamed files
//   DNC_FAULT_SLOW_READS  a number of milliseconds that every read of a
//                     regular file that is not empty waits first, for runs
//                     that must last (not counted)
// A failed close() still closes the descriptor, as Linux does.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Config {
  bool loaded = false;
  char call[16] = "";
  long nth = 0;
  int error = 0;
  int signal = 0;
  const char* report = nullptr;
  bool noTmpfile = false;
  long slowReads = 0;
  long count = 0;
  bool fired = false;
};

Config config;

bool ready = false;

__attribute__((constructor)) void markReady() { ready = true; }

int errnoNamed(const char* name) {
  static const struct {
    const char* name;
    int value;
  } names[] = {
      {"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EFBIG", EFBIG},
      {"EACCES", EACCES}, {"EROFS", EROFS},   {"EOPNOTSUPP", EOPNOTSUPP},
      {"EDQUOT", EDQUOT}, {"EINTR", EINTR},   {"EFAULT", EFAULT},
      {"EINVAL", EINVAL}, {"ENOMEM", ENOMEM}};
  for (const auto& n : names) {
    if (std::strcmp(n.name, name) == 0) return n.value;
  }
  return std::atoi(name);
}

void load() {
  if (config.loaded) return;
  config.loaded = true;
  if (const char* call = std::getenv("DNC_FAULT_CALL")) {
    std::snprintf(config.call, sizeof config.call, "%s", call);
  }
  if (const char* nth = std::getenv("DNC_FAULT_NTH"))
    config.nth = std::atol(nth);
  if (const char* e = std::getenv("DNC_FAULT_ERRNO"))
    config.error = errnoNamed(e);
  if (const char* s = std::getenv("DNC_FAULT_SIGNAL"))
    config.signal = std::atoi(s);
  config.report = std::getenv("DNC_FAULT_REPORT");
  config.noTmpfile = std::getenv("DNC_FAULT_NO_TMPFILE") != nullptr;
  if (const char* ms = std::getenv("DNC_FAULT_SLOW_READS")) {
    config.slowReads = std::atol(ms);
  }
}

void waitIfSlow(int fd) {
  load();
  struct stat st;
  if (config.slowReads > 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_size > 0) {
    const timespec wait = {config.slowReads / 1000,
                           config.slowReads % 1000 * 1000000};
    ::nanosleep(&wait, nullptr);
  }
}

void report() {
  if (config.report == nullptr) return;
  const int fd = static_cast<int>(
      ::syscall(SYS_openat, AT_FDCWD, config.report,
                O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (fd < 0) return;
  char line[64];
  const int n =
      std::snprintf(line, sizeof line, "%s %ld\n", config.call, config.nth);
  if (n > 0) ::syscall(SYS_write, fd, line, static_cast<size_t>(n));
  ::syscall(SYS_close, fd);
}

// Counts a call of the group and tells whether this one must fail; sends
// the signal instead where one is configured.
bool shouldFail(const char* group) {
  load();
  if (__atomic_load_n(&config.fired, __ATOMIC_SEQ_CST) ||
      std::strcmp(config.call, group) != 0) {
    return false;
  }
  // Reads and writes may come from several threads at once: count them
  // atomically.
  if (__atomic_add_fetch(&config.count, 1, __ATOMIC_SEQ_CST) != config.nth) {
    return false;
  }
  __atomic_store_n(&config.fired, true, __ATOMIC_SEQ_CST);
  const int saved = errno;
  report();
  errno = saved;
  if (config.signal != 0) {
    ::kill(::getpid(), config.signal);
    return false;
  }
  return config.error != 0;
}

// The definition of fn that this library hides.
#define NEXT(fn)           \
  static const auto real = \
      reinterpret_cast<decltype(&fn)>(::dlsym(RTLD_NEXT, #fn))

int fail() {
  errno = config.error;
  return -1;
}

mode_t modeArgument(int flags, va_list args) {
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    return static_cast<mode_t>(va_arg(args, int));
  }
  return 0;
}

bool tmpfileRefused(int flags) {
  load();
  if (!config.noTmpfile || (flags & O_TMPFILE) != O_TMPFILE) return false;
  errno = EOPNOTSUPP;
  return true;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArgument(flags, args);
  va_end(args);
  NEXT(open);
  if (tmpfileRefused(flags)) return -1;
  if (shouldFail("open")) return fail();
  return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArgument(flags, args);
  va_end(args);
  NEXT(open64);
  if (tmpfileRefused(flags)) return -1;
  if (shouldFail("open")) return fail();
  return real(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArgument(flags, args);
  va_end(args);
  NEXT(openat);
  if (tmpfileRefused(flags)) return -1;
  if (shouldFail("open")) return fail();
  return real(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArgument(flags, args);
  va_end(args);
  NEXT(openat64);
  if (tmpfileRefused(flags)) return -1;
  if (shouldFail("open")) return fail();
  return real(dir, path, flags, mode);
}

ssize_t read(int fd, void* data, size_t size) {
  NEXT(read);
  waitIfSlow(fd);
  if (shouldFail("read")) return fail();
  return real(fd, data, size);
}

ssize_t pread(int fd, void* data, size_t size, off_t offset) {
  NEXT(pread);
  waitIfSlow(fd);
  if (shouldFail("read")) return fail();
  return real(fd, data, size, offset);
}

ssize_t pread64(int fd, void* data, size_t size, off64_t offset) {
  NEXT(pread64);
  waitIfSlow(fd);
  if (shouldFail("read")) return fail();
  return real(fd, data, size, offset);
}

ssize_t write(int fd, const void* data, size_t size) {
  NEXT(write);
  if (shouldFail("write")) return fail();
  return real(fd, data, size);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  NEXT(pwrite);
  if (shouldFail("write")) return fail();
  return real(fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off64_t offset) {
  NEXT(pwrite64);
  if (shouldFail("write")) return fail();
  return real(fd, data, size, offset);
}

int fsync(int fd) {
  NEXT(fsync);
  if (shouldFail("fsync")) return fail();
  return real(fd);
}

int fdatasync(int fd) {
  NEXT(fdatasync);
  if (shouldFail("fsync")) return fail();
  return real(fd);
}

int rename(const char* from, const char* to) {
  NEXT(rename);
  if (shouldFail("rename")) return fail();
  return real(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  NEXT(renameat);
  if (shouldFail("rename")) return fail();
  return real(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to,
              unsigned int flags) {
  NEXT(renameat2);
  if (shouldFail("rename")) return fail();
  return real(fromDir, from, toDir, to, flags);
}

int linkat(int fromDir, const char* from, int toDir, const char* to,
           int flags) {
  NEXT(linkat);
  if (shouldFail("linkat")) return fail();
  return real(fromDir, from, toDir, to, flags);
}

int close(int fd) {
  NEXT(close);
  const bool failing = shouldFail("close");
  const int result = real(fd);
  return failing ? fail() : result;
}

// The attributes that a file gets before it takes its name.

int fchmod(int fd, mode_t mode) {
  NEXT(fchmod);
  if (shouldFail("chmod")) return fail();
  return real(fd, mode);
}

int fchown(int fd, uid_t owner, gid_t group) {
  NEXT(fchown);
  if (shouldFail("chmod")) return fail();
  return real(fd, owner, group);
}

// Writes through mappings: growing and reserving the file, mapping it,
// populating and dropping pages, unmapping. A sanitizer's runtime maps
// memory before the process has read its environment: calls before this
// library's constructor has run are not counted, and do not load the
// configuration from an environment not there yet.

int fallocate(int fd, int mode, off_t offset, off_t length) {
  NEXT(fallocate);
  if (ready && shouldFail("fallocate")) return fail();
  return real(fd, mode, offset, length);
}

int fallocate64(int fd, int mode, off64_t offset, off64_t length) {
  NEXT(fallocate64);
  if (ready && shouldFail("fallocate")) return fail();
  return real(fd, mode, offset, length);
}

void* mmap(void* at, size_t size, int protection, int flags, int fd,
           off_t offset) {
  NEXT(mmap);
  if (ready && shouldFail("mmap")) {
    errno = config.error;
    return MAP_FAILED;
  }
  return real(at, size, protection, flags, fd, offset);
}

void* mmap64(void* at, size_t size, int protection, int flags, int fd,
             off64_t offset) {
  NEXT(mmap64);
  if (ready && shouldFail("mmap")) {
    errno = config.error;
    return MAP_FAILED;
  }
  return real(at, size, protection, flags, fd, offset);
}

int munmap(void* at, size_t size) {
  NEXT(munmap);
  if (ready && shouldFail("munmap")) return fail();
  return real(at, size);
}

int madvise(void* at, size_t size, int advice) {
  NEXT(madvise);
  if (ready && shouldFail("madvise")) return fail();
  return real(at, size, advice);
}

}  // extern "C"
