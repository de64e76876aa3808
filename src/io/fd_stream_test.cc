#include "io/fd_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace dnc {
namespace {

std::string readAt(FdSource& source, size_t size, uint64_t offset) {
  std::string bytes(size, '\0');
  size_t got = 0;
  EXPECT_TRUE(source.readAt(bytes.data(), size, offset, &got).ok());
  bytes.resize(got);
  return bytes;
}

std::string read(FdSource& source, size_t size) {
  std::string bytes(size, '\0');
  size_t got = 0;
  EXPECT_TRUE(source.read(bytes.data(), size, &got).ok());
  bytes.resize(got);
  return bytes;
}

// Offsets count from the next byte of read(): after the descriptor's own
// offset when the source was made, and after what read() gave.
TEST(FdSource, ReadsARegularFileAtOffsetsFromWhereReadingStands) {
  char name[] = "/tmp/dnc-fd-source-XXXXXX";
  const int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ::unlink(name);
  const std::string content = "0123456789abcdef";
  ASSERT_EQ(::write(fd, content.data(), content.size()),
            static_cast<ssize_t>(content.size()));
  ASSERT_EQ(::lseek(fd, 2, SEEK_SET), 2);
  FdSource source(fd, "reading f");
  ASSERT_TRUE(source.canReadAt());
  EXPECT_EQ(readAt(source, 3, 0), "234");
  EXPECT_EQ(read(source, 4), "2345") << "readAt() does not move read()";
  EXPECT_EQ(readAt(source, 3, 1), "789");
  EXPECT_EQ(readAt(source, 10, 8), "ef") << "fewer bytes at the end only";
  EXPECT_EQ(readAt(source, 4, 20), "");
  ::close(fd);
}

TEST(FdSource, APipeCannotBeReadAtOffsets) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  FdSource source(fds[0], "reading standard input");
  EXPECT_FALSE(source.canReadAt());
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace dnc
