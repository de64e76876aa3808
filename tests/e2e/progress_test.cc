// End-to-end tests of the tools' progress line: it shows on a terminal only,
// and standard output and the files written stay the same.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dnc/encoder.h"
#include "e2e/run.h"
#include "support/test_data.h"

namespace dnc::test {
namespace {

const std::string encrypter = DNC_ENCRYPT_PATH;
const std::string decrypter = DNC_DECRYPT_PATH;
const std::string filter = DNC_FILTER_PATH;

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

// Runs a tool in dir while SlowInput feeds it input through the named pipe
// dir/name; with terminal, under script(1), which gives the tool a terminal
// on all three standard streams and copies what the terminal shows (line
// feeds as CR LF) to its output.
RunResult runSlowly(const TempDir& dir, const std::string& name,
                    const std::string& input,
                    const std::vector<std::string>& argv, bool terminal) {
  SlowInput feed(dir / name, input);
  RunOptions options;
  options.cwd = dir.path();
  if (!terminal) return run(argv, options);
  std::string command;
  for (const std::string& arg : argv) command += "'" + arg + "' ";
  return run({"/usr/bin/script", "-qec", command, "/dev/null"}, options);
}

bool haveScript() { return exists("/usr/bin/script"); }

const std::string text(2000, 'a');

// Whether shown is one or more drawings of tool's progress line, each "\r"
// and "TOOL: N KiB, RATE/s" (a pipe has no size, so there is no share and
// no time left), perhaps padded with spaces, then the line erased: "\r",
// spaces, "\r".
bool isProgressLine(const std::string& shown, const std::string& tool) {
  std::vector<std::string> parts;  // what stands between the CRs
  size_t start = 0;
  for (size_t cr; (cr = shown.find('\r', start)) != std::string::npos;
       start = cr + 1) {
    parts.push_back(shown.substr(start, cr - start));
  }
  parts.push_back(shown.substr(start));
  if (parts.size() < 4 || !parts.front().empty() || !parts.back().empty()) {
    return false;
  }
  const std::string& blank = parts[parts.size() - 2];
  if (blank.empty() || blank.find_first_not_of(' ') != std::string::npos) {
    return false;
  }
  for (size_t i = 1; i + 2 < parts.size(); ++i) {
    const std::string& line = parts[i];
    const size_t end = line.find_last_not_of(' ') + 1;
    if (line.rfind(tool + ": ", 0) != 0 ||
        line.find(" KiB, ") == std::string::npos || end < 2 ||
        line.compare(end - 2, 2, "/s") != 0) {
      return false;
    }
  }
  return true;
}

TEST(Progress, EncryptShowsNothingOnStandardErrorThatIsNotATerminal) {
  TempDir dir;
  const RunResult r =
      runSlowly(dir, "slow.txt", text, {encrypter, "slow.txt", "7"}, false);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "Encrypting slow.txt\nOutput is slow.dnc\n");
  EXPECT_EQ(readFile(dir / "slow.dnc"), encoded(text, 7));
}

TEST(Progress, EncryptShowsBytesAndRateOnATerminal) {
  if (!haveScript()) GTEST_SKIP() << "no script(1)";
  TempDir dir;
  const RunResult r =
      runSlowly(dir, "slow.txt", text, {encrypter, "slow.txt", "7"}, true);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string banner = "Encrypting slow.txt\r\nOutput is slow.dnc\r\n";
  ASSERT_EQ(r.out.substr(0, banner.size()), banner);
  EXPECT_TRUE(isProgressLine(r.out.substr(banner.size()), "dnc-encrypt"))
      << r.out;
  EXPECT_NE(r.out.find("dnc-encrypt: 2.0 KiB, "), std::string::npos);
  EXPECT_EQ(readFile(dir / "slow.dnc"), encoded(text, 7));
}

TEST(Progress, DecryptShowsNothingOnStandardErrorThatIsNotATerminal) {
  TempDir dir;
  const RunResult r =
      runSlowly(dir, "slow.dnc", encoded(text, 7),
                {decrypter, "-o", "out.txt", "slow.dnc"}, false);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(readFile(dir / "out.txt"), text);
}

TEST(Progress, DecryptShowsBytesAndRateOnATerminal) {
  if (!haveScript()) GTEST_SKIP() << "no script(1)";
  TempDir dir;
  const RunResult r = runSlowly(dir, "slow.dnc", encoded(text, 7),
                                {decrypter, "-o", "out.txt", "slow.dnc"}, true);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(isProgressLine(r.out, "dnc-decrypt")) << r.out;
  EXPECT_EQ(readFile(dir / "out.txt"), text);
}

TEST(Progress, DecryptShowsNoLineAmongTextOnTheTerminal) {
  if (!haveScript()) GTEST_SKIP() << "no script(1)";
  TempDir dir;
  const RunResult r = runSlowly(dir, "slow.dnc", encoded(text, 7),
                                {decrypter, "slow.dnc"}, true);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, text);
}

TEST(Progress, DncShowsTheSameLineOnATerminal) {
  if (!haveScript()) GTEST_SKIP() << "no script(1)";
  TempDir dir;
  RunResult r =
      runSlowly(dir, "slow.txt", text,
                {filter, "-k", "7", "-o", "slow.dnc", "slow.txt"}, true);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(isProgressLine(r.out, "dnc")) << r.out;
  EXPECT_EQ(readFile(dir / "slow.dnc"), encoded(text, 7));
  r = runSlowly(dir, "slow2.txt", text,
                {filter, "-k", "7", "-o", "plain.dnc", "slow2.txt"}, false);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace dnc::test
