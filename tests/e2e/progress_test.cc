// End-to-end tests of the progress line: it shows on a terminal only, and
// standard output and the files written stay the same.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <thread>

#include "dnc/encoder.h"
#include "e2e/run.h"

namespace dnc::test {
namespace {

const std::string encrypter = DNC_ENCRYPT_PATH;

// A named pipe that gets half of a text, then, after longer than the
// progress line's delay, the other half: a run that reads it lasts that long.
class SlowInput {
 public:
  SlowInput(std::string path, std::string text)
      : path_(std::move(path)), text_(std::move(text)) {
    EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0) << std::strerror(errno);
    writer_ = std::thread([this] { feed(); });
  }
  ~SlowInput() { writer_.join(); }
  const std::string& text() const { return text_; }

 private:
  void feed() {
    int fd = -1;
    // Without a reader the open fails; give up if the tool never opens it.
    for (int i = 0; i < 1000 && fd < 0; ++i) {
      fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (fd < 0) return;
    ::fcntl(fd, F_SETFL, 0);
    const size_t half = text_.size() / 2;
    EXPECT_EQ(::write(fd, text_.data(), half), ssize_t(half));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(::write(fd, text_.data() + half, text_.size() - half),
              ssize_t(text_.size() - half));
    ::close(fd);
  }

  std::string path_;
  std::string text_;
  std::thread writer_;
};

std::string encoded(const std::string& text, uint32_t key) {
  std::string out;
  EXPECT_TRUE(encode(text, key, &out).ok());
  return out;
}

TEST(Progress, NothingOnStandardErrorThatIsNotATerminal) {
  TempDir dir;
  SlowInput input(dir / "slow.txt", std::string(2000, 'a'));
  const RunResult r = run({encrypter, dir / "slow.txt", "7"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "Encrypting " + (dir / "slow.txt") + "\nOutput is " +
                       (dir / "slow.dnc") + "\n");
  EXPECT_EQ(readFile(dir / "slow.dnc"), encoded(input.text(), 7));
}

TEST(Progress, ShowsBytesAndRateOnATerminalAndErasesTheLine) {
  if (!exists("/usr/bin/script")) GTEST_SKIP() << "no script(1)";
  TempDir dir;
  SlowInput input(dir / "slow.txt", std::string(2000, 'a'));
  // script(1) runs the tool with a terminal on all three standard streams
  // and copies what the terminal shows (line feeds as CR LF) to its output.
  RunOptions options;
  options.cwd = dir.path();
  const RunResult r = run({"/usr/bin/script", "-qec",
                           "'" + encrypter + "' slow.txt 7", "/dev/null"},
                          options);
  EXPECT_EQ(r.status, 0) << r.err;
  // A pipe has no size, so the line has no share and no time left.
  const std::regex shown(
      "Encrypting slow.txt\r\nOutput is slow.dnc\r\n"
      "\rdnc-encrypt: 2.0 KiB, [0-9.]+ (B|KiB)/s\r +\r");
  EXPECT_TRUE(std::regex_match(r.out, shown)) << r.out;
  EXPECT_EQ(readFile(dir / "slow.dnc"), encoded(input.text(), 7));
}

}  // namespace
}  // namespace dnc::test
