// End-to-end tests of the tools' progress line: it shows on a terminal only,
// and standard output and the files written stay the same.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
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
const std::string faultLibrary = DNC_FAULT_LIBRARY_PATH;

// A named pipe that gets half of a text, then, after longer than the
// progress line's delay, the other half: a run that reads it lasts that long.
// With hold, the pipe stays open that long after, so that the run waits.
class SlowInput {
 public:
  SlowInput(std::string path, std::string text,
            std::chrono::milliseconds hold = std::chrono::milliseconds(0))
      : path_(std::move(path)), text_(std::move(text)), hold_(hold) {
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
    std::this_thread::sleep_for(hold_);
    ::close(fd);
  }

  std::string path_;
  std::string text_;
  std::chrono::milliseconds hold_;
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
// no time left), or for a run of many files "TOOL: N of M files, ...",
// perhaps padded with spaces, then the line erased: "\r", spaces, "\r".
bool isProgressLine(const std::string& shown, const std::string& tool,
                    const std::string& files = "") {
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
    if (line.rfind(tool + ": ", 0) != 0) return false;
    if (!files.empty()) {
      if (line.find(" of " + files + ", ") == std::string::npos) return false;
    } else if (line.find(" KiB, ") == std::string::npos || end < 2 ||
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

// Runs command with sh in dir, under script(1) as runSlowly() does, while
// SlowInput feeds input through dir/name (unless name is empty), and with
// what script reads as the terminal's input written after the given time,
// if any.
RunResult runShellSlowly(const TempDir& dir, const std::string& name,
                         const std::string& input, const std::string& command,
                         const std::string& typed = "", double typedAfter = 0) {
  std::optional<SlowInput> feed;
  if (!name.empty()) {
    feed.emplace(dir / name, input,
                 std::chrono::milliseconds(typed.empty() ? 0 : 2000));
  }
  RunOptions options;
  options.cwd = dir.path();
  std::string keys = "true";
  if (!typed.empty()) {
    keys = "sleep " + std::to_string(typedAfter) + "; printf '" + typed +
           "'; sleep 1";
  }
  return run({"sh", "-c",
              "ulimit -c 0; (" + keys +
                  ") | /usr/bin/script -qec \"$0\" "
                  "/dev/null",
              command},
             options);
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// Only the stage of a pipeline whose standard output is not a pipe draws
// its line, so that a pipeline of dnc shows one, and --progress and
// --no-progress override the rule.
TEST(ProgressRules, OneLineForAPipelineAndTheOptionsOverride) {
  if (!haveScript()) GTEST_SKIP() << "no script(1)";
  const std::string cipher = encoded(text, 7);
  const std::string dnc = quoted(filter);
  const struct {
    const char* label;
    bool encrypts;  // reads slow.txt, else slow.dnc
    std::string command;
    std::string out;   // what the terminal shows before any line
    const char* line;  // the label of the one line shown, or null for none
  } cases[] = {
      {"dnc into a pipe", true, dnc + " -k 7 slow.txt | cat > /dev/null", "",
       nullptr},
      {"dnc --progress into a pipe", true,
       dnc + " --progress -k 7 slow.txt | cat > /dev/null", "", "dnc"},
      {"dnc --no-progress on a terminal", true,
       dnc + " --no-progress -k 7 -o out.dnc slow.txt", "", nullptr},
      {"a pipeline of two", true,
       dnc + " -k 7 < slow.txt | " + dnc + " -d -o back.txt", "", "dnc"},
      {"the last option counts", true,
       dnc + " --progress --no-progress -k 7 -o out.dnc slow.txt", "", nullptr},
      {"dnc-encrypt into a pipe", true, quoted(encrypter) + " slow.txt 7 | cat",
       "Encrypting slow.txt\r\nOutput is slow.dnc\r\n", nullptr},
      {"dnc-decrypt -o into a pipe", false,
       quoted(decrypter) + " -o out.txt slow.dnc | cat", "", nullptr},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const RunResult r =
        runShellSlowly(dir, c.encrypts ? "slow.txt" : "slow.dnc",
                       c.encrypts ? text : cipher, c.command);
    EXPECT_EQ(r.status, 0) << c.label << r.err;
    ASSERT_EQ(r.out.substr(0, c.out.size()), c.out) << c.label;
    const std::string rest = r.out.substr(c.out.size());
    if (c.line == nullptr) {
      EXPECT_EQ(rest, "") << c.label;
    } else {
      EXPECT_TRUE(isProgressLine(rest, c.line)) << c.label << ": " << rest;
      // One line is erased once.
      EXPECT_EQ(rest.find("\r\r"), std::string::npos) << c.label << rest;
    }
  }
}

// Ctrl-C, or Ctrl-\, typed while the line shows erases it before the
// signal ends the run, which leaves no file behind: for each tool, and for
// a run of many files whose named temporary files are all removed.
TEST(ProgressRules, TheSignalsThatEndARunEraseTheLine) {
  if (!haveScript()) GTEST_SKIP() << "no script(1)";
  if (!testWrapper().empty()) {
    GTEST_SKIP() << "the fault library is not preloaded under "
                    "DNC_TEST_WRAPPER";
  }
  const std::string cipher = encoded(text, 7);
  const std::string slowly =
      "env LD_PRELOAD=" + quoted(faultLibrary) + " " + preloadAsanOptions() +
      " DNC_FAULT_NO_TMPFILE=1 DNC_FAULT_SLOW_READS=2500 ";
  const struct {
    const char* label;
    const char* input;  // slow.txt, slow.dnc or none
    std::string command;
    std::string typed, echo;
    int status;
    std::string out;
    const char* line;
    std::string files;  // the files whose count the line shows, if any
  } cases[] = {
      {"dnc, Ctrl-C", "slow.txt", quoted(filter) + " -k 7 -o out.dnc slow.txt",
       "\\003", "^C", 130, "", "dnc", ""},
      {"dnc, Ctrl-\\", "slow.txt", quoted(filter) + " -k 7 -o out.dnc slow.txt",
       "\\034", "^\\", 131, "", "dnc", ""},
      {"dnc-encrypt, Ctrl-C", "slow.txt", quoted(encrypter) + " slow.txt 7",
       "\\003", "^C", 130, "Encrypting slow.txt\r\nOutput is slow.dnc\r\n",
       "dnc-encrypt", ""},
      {"dnc-decrypt -o, Ctrl-C", "slow.dnc",
       quoted(decrypter) + " -o out.txt slow.dnc", "\\003", "^C", 130, "",
       "dnc-decrypt", ""},
      {"dnc on many files, Ctrl-C", "",
       slowly + quoted(filter) + " -k 7 a.txt b.txt", "\\003", "^C", 130, "",
       "dnc", "2 files"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    writeFile(dir / "a.txt", text);
    writeFile(dir / "b.txt", text);
    const std::string input = c.input;
    const RunResult r =
        runShellSlowly(dir, input, input == "slow.txt" ? text : cipher,
                       c.command, c.typed, 2.2);
    EXPECT_EQ(r.status, c.status) << c.label << r.err;
    ASSERT_EQ(r.out.substr(0, c.out.size()), c.out) << c.label;
    std::string rest = r.out.substr(c.out.size());
    // The terminal echoes the key where the line ends.
    const size_t echo = rest.rfind(c.echo);
    ASSERT_NE(echo, std::string::npos) << c.label << ": " << rest;
    rest.erase(echo, c.echo.size());
    EXPECT_TRUE(isProgressLine(rest, c.line, c.files))
        << c.label << ": " << rest;
    std::vector<std::string> left = {"a.txt", "b.txt"};
    if (!input.empty()) left.push_back(input);
    EXPECT_EQ(listDir(dir.path()), left) << c.label;
  }
}

// A run of many files draws one line for them all, erased before each
// message, which stands on its own line.
TEST(ProgressRules, ManyFilesShowOneLine) {
  if (!haveScript()) GTEST_SKIP() << "no script(1)";
  if (!testWrapper().empty()) {
    GTEST_SKIP() << "the fault library is not preloaded under "
                    "DNC_TEST_WRAPPER";
  }
  TempDir dir;
  writeFile(dir / "a.txt", text);
  writeFile(dir / "b.txt", text);
  RunOptions options;
  options.cwd = dir.path();
  const std::string command = "env LD_PRELOAD=" + quoted(faultLibrary) + " " +
                              preloadAsanOptions() +
                              " DNC_FAULT_SLOW_READS=700 " + quoted(filter) +
                              " -k 7 a.txt b.txt missing";
  const RunResult r =
      run({"/usr/bin/script", "-qec", command, "/dev/null"}, options);
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string messages =
      "dnc: error: missing: No such file or directory\r\n"
      "dnc: 1 of 3 files failed\r\n";
  ASSERT_GT(r.out.size(), messages.size()) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - messages.size()), messages) << r.out;
  EXPECT_TRUE(isProgressLine(r.out.substr(0, r.out.size() - messages.size()),
                             "dnc", "3 files"))
      << r.out;
  EXPECT_EQ(readFile(dir / "a.txt.dnc"), encoded(text, 7));
  EXPECT_EQ(readFile(dir / "b.txt.dnc"), encoded(text, 7));
}

}  // namespace
}  // namespace dnc::test
