#include "io/cleanup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace dnc {
namespace {

std::string tempFolder() {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir != nullptr && *tmpdir ? tmpdir : "/tmp";
}

// A file for the child to leave pending, and a pipe that its cleanup
// writes into.
int cleanupPipe = -1;
void sayCleanedUp() { (void)::write(cleanupPipe, "c", 1); }

// In a child: a pending file, a cleanup and the handlers, then a signal,
// held off for a moment first. The child must die by the signal, having
// told what it did before (the byte 'd' while the signal was held off, the
// cleanup's 'c') and removed the file.
TEST(CleanupHandlers, ASignalRunsTheCleanupsRemovesTheFileAndEndsTheProcess) {
  for (int sig : {SIGTERM, SIGQUIT, SIGUSR2, SIGSEGV, SIGRTMIN + 3}) {
    std::string path = tempFolder() + "/dnc-cleanup-XXXXXX";
    const int fd = ::mkstemp(path.data());
    ASSERT_GE(fd, 0);
    ::close(fd);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      cleanupPipe = fds[1];
      installCleanupHandlers();
      addSignalCleanup(sayCleanedUp);
      setPendingRemoval(path);
      {
        SignalsDeferred deferred;
        ::raise(sig);
        (void)::write(fds[1], "d", 1);
      }
      (void)::write(fds[1], "x", 1);  // not reached
      ::_exit(0);
    }
    ::close(fds[1]);
    std::string told;
    char byte;
    while (::read(fds[0], &byte, 1) == 1) told += byte;
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig)
        << "signal " << sig << ", status " << status;
    EXPECT_EQ(told, "dc") << "signal " << sig;
    EXPECT_NE(::access(path.c_str(), F_OK), 0) << "signal " << sig;
    ::unlink(path.c_str());
  }
}

// nohup's SIGHUP and a background job's SIGINT keep being ignored.
TEST(CleanupHandlers, ASignalIgnoredAtTheStartStaysIgnored) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGHUP, SIG_IGN);
    installCleanupHandlers();
    ::raise(SIGHUP);
    ::_exit(7);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
}

// A mapping of two pages of a file cut to one: a copy into the first page
// succeeds, one that reaches into the second fails instead of ending the
// process.
TEST(CopyIntoMapping, FailsWhereTheFileWasCutShortUnderTheMapping) {
  installCleanupHandlers();
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  std::string path = tempFolder() + "/dnc-mapping-XXXXXX";
  const int fd = ::mkstemp(path.data());
  ASSERT_GE(fd, 0);
  ::unlink(path.c_str());
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(2 * page)), 0);
  void* map =
      ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ASSERT_NE(map, MAP_FAILED);
  char* base = static_cast<char*>(map);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(page)), 0);
  const std::string bytes(64, 'b');
  EXPECT_TRUE(copyIntoMapping(base, bytes.data(), bytes.size()));
  EXPECT_FALSE(copyIntoMapping(base + page - 32, bytes.data(), bytes.size()));
  // The thread goes on as before: another fault is caught the same way.
  EXPECT_FALSE(copyIntoMapping(base + page, bytes.data(), bytes.size()));
  EXPECT_TRUE(copyIntoMapping(base + 100, bytes.data(), bytes.size()));
  char check[64];
  ASSERT_EQ(::pread(fd, check, sizeof check, 100), 64);
  EXPECT_EQ(std::string(check, 64), bytes);
  ::munmap(map, 2 * page);
  ::close(fd);
}

}  // namespace
}  // namespace dnc
