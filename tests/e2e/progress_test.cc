// End-to-end tests of the tools' progress line: it shows on a terminal only,
// and standard output and the files written stay the same.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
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

// What a terminal shows of what a tool writes: line feeds as CR LF.
std::string onTerminal(const std::string& out) {
  std::string shown;
  for (char c : out) {
    if (c == '\n') shown += '\r';
    shown += c;
  }
  return shown;
}

// A run of a tool that reads slow.txt (text) when it encrypts, else
// slow.dnc (the cipher text of text under key 7).
struct ToolRun {
  const char* name;
  std::vector<std::string> argv;
  bool encrypts;
  std::string out;   // what it writes on standard output
  std::string file;  // the file it writes (the cipher text or the text), if any
  const char* line;  // the label of the progress line that a terminal shows
                     // after out, or null: no line among text
};

const ToolRun toolRuns[] = {
    {"DncEncrypt",
     {encrypter, "slow.txt", "7"},
     true,
     "Encrypting slow.txt\nOutput is slow.dnc\n",
     "slow.dnc",
     "dnc-encrypt"},
    {"DncDecryptToAFile",
     {decrypter, "-o", "out.txt", "slow.dnc"},
     false,
     "",
     "out.txt",
     "dnc-decrypt"},
    {"DncDecryptToStandardOutput",
     {decrypter, "slow.dnc"},
     false,
     text,
     "",
     nullptr},
    {"Dnc",
     {filter, "-k", "7", "-o", "slow.dnc", "slow.txt"},
     true,
     "",
     "slow.dnc",
     "dnc"},
};

void PrintTo(const ToolRun& run, std::ostream* os) { *os << run.name; }

class Progress : public testing::TestWithParam<std::tuple<ToolRun, bool>> {};

INSTANTIATE_TEST_SUITE_P(
    ToolByTerminal, Progress,
    testing::Combine(testing::ValuesIn(toolRuns), testing::Bool()),
    [](const testing::TestParamInfo<Progress::ParamType>& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "OnATerminal" : "Elsewhere");
    });

// A run that lasts longer than the line's delay shows the progress line
// on a terminal only, after what it writes on standard output and never
// among text that goes to the terminal; standard output and the file
// written are the same either way.
TEST_P(Progress, ShowsOnATerminalOnly) {
  const auto& [run, terminal] = GetParam();
  if (terminal && !haveScript()) GTEST_SKIP() << "no script(1)";
  TempDir dir;
  const std::string cipher = encoded(text, 7);
  const RunResult r =
      runSlowly(dir, run.encrypts ? "slow.txt" : "slow.dnc",
                run.encrypts ? text : cipher, run.argv, terminal);
  EXPECT_EQ(r.status, 0) << r.err;
  if (!run.file.empty()) {
    EXPECT_EQ(readFile(dir / run.file), run.encrypts ? cipher : text);
  }
  if (!terminal) {
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, run.out);
    return;
  }
  const std::string shown = onTerminal(run.out);
  ASSERT_EQ(r.out.substr(0, shown.size()), shown);
  const std::string rest = r.out.substr(shown.size());
  if (run.line == nullptr) {
    EXPECT_EQ(rest, "");
    return;
  }
  EXPECT_TRUE(isProgressLine(rest, run.line)) << r.out;
  // The last drawing counts all of a text's 2000 bytes.
  if (run.encrypts) {
    EXPECT_NE(rest.find(std::string(run.line) + ": 2.0 KiB, "),
              std::string::npos)
        << r.out;
  }
}

}  // namespace
}  // namespace dnc::test
