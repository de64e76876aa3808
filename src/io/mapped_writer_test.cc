#include "io/mapped_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "io/fd_stream.h"

namespace dnc {
namespace {

// A file on tmpfs (where the writer maps it) or in TMPDIR (where it may
// not), opened for writing only, as OutputFile opens its file, and
// removed at the end.
class TestFile {
 public:
  explicit TestFile(bool tmpfs) {
    const char* tmpdir = std::getenv("TMPDIR");
    path_ = std::string(tmpfs               ? "/dev/shm"
                        : tmpdir && *tmpdir ? tmpdir
                                            : "/tmp") +
            "/dnc-mapped-XXXXXX";
    const int fd = ::mkstemp(path_.data());
    if (fd >= 0) ::close(fd);
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
  }
  ~TestFile() {
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  std::string contents() const {
    std::string s;
    const int fd = ::open(path_.c_str(), O_RDONLY);
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
      s.append(buffer, n);
    ::close(fd);
    return s;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// The ranges of a text of size bytes, cut at random, in a random order;
// the first `appended` bytes are left for write() at the position.
std::vector<std::pair<uint64_t, size_t>> shuffledRanges(size_t size,
                                                        size_t appended,
                                                        std::mt19937& random) {
  std::vector<std::pair<uint64_t, size_t>> ranges;
  for (size_t at = appended; at < size;) {
    const size_t n = std::min<size_t>(size - at, 1 + random() % 40000);
    ranges.emplace_back(at, n);
    at += n;
  }
  std::shuffle(ranges.begin(), ranges.end(), random);
  return ranges;
}

// Ranges written by several threads at once, across segments of two pages
// and after bytes appended at the position, make the file: its bytes, its
// length, on tmpfs (through the mapping) and elsewhere; also where some
// threads write theirs with plain pwrite() meanwhile, as the writer does
// once a kernel cannot populate, which makes the file longer under the
// others' feet.
TEST(MappedWriter, RangesFromManyThreadsMakeTheFile) {
  std::mt19937 random(41);
  std::string text(1'000'003, '\0');
  for (char& c : text) c = static_cast<char>('a' + random() % 26);
  for (bool tmpfs : {true, false}) {
    for (size_t appended : {size_t{0}, size_t{12345}}) {
      // The files grow under the others' feet for a moment only: a few
      // rounds of that.
      for (int round = 0; round < 9; ++round) {
        const bool plainToo = round != 0;
        TestFile file(tmpfs);
        ASSERT_GE(file.fd(), 0);
        ASSERT_EQ(::write(file.fd(), text.data(), appended),
                  static_cast<ssize_t>(appended));
        const auto ranges = shuffledRanges(text.size(), appended, random);
        MappedWriter writer(2 * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)));
        std::atomic<size_t> next{0};
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
          const bool plain = plainToo && t % 2 == 1;
          threads.emplace_back([&, plain] {
            for (size_t i; (i = next++) < ranges.size();) {
              const auto [offset, size] = ranges[i];
              const Status status =
                  plain ? writeAllAt(file.fd(), text.data() + offset, size,
                                     offset)
                        : writer.writeAt(file.fd(), text.data() + offset, size,
                                         offset);
              if (!status.ok()) ++failures;
            }
          });
        }
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(failures, 0);
        EXPECT_TRUE(file.contents() == text)
            << (tmpfs ? "tmpfs" : "TMPDIR") << ", " << appended << " appended"
            << (plainToo ? ", with plain pwrite() too" : "");
      }
    }
  }
}

// One writer for one file after another (the same descriptor number, as a
// file made after another was closed gets): each gets its own bytes.
TEST(MappedWriter, FollowsTheFileBehindTheDescriptor) {
  const std::string first(300'000, 'x'), second(300'000, 'y');
  MappedWriter writer(16 * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)));
  std::string contents[2];
  int fds[2];
  for (int i = 0; i < 2; ++i) {
    TestFile file(true);
    ASSERT_GE(file.fd(), 0);
    fds[i] = file.fd();
    const std::string& text = i == 0 ? first : second;
    ASSERT_TRUE(
        writer.writeAt(file.fd(), text.data() + 1000, text.size() - 1000, 1000)
            .ok());
    ASSERT_TRUE(writer.writeAt(file.fd(), text.data(), 1000, 0).ok());
    contents[i] = file.contents();
  }
  EXPECT_EQ(fds[0], fds[1]);
  EXPECT_TRUE(contents[0] == first);
  EXPECT_TRUE(contents[1] == second);
}

}  // namespace
}  // namespace dnc
