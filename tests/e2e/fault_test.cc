// Failures and kills at every I/O call of the tools, through the fault
// library in tests/fault: whatever fails, the user's files stay as they
// were, or the new output is complete.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <thread>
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

// Every call of the tools' reads and writes, with the errnos it may fail
// with that the tools tell apart. On tmpfs the pieces are copied through a
// mapping of the output: the file grows and a full one says why
// (fallocate), is mapped, its pages are populated and dropped (madvise:
// EFAULT where a page cannot be had, EINVAL where the kernel cannot
// populate), and it is unmapped; the temporary file gets its final mode
// and owner (chmod: fchmod and fchown).
struct Call {
  const char* name;
  std::vector<const char*> errnos;
};
const std::vector<const char*> fileErrnos = {"EIO", "ENOSPC", "EFBIG",
                                             "EACCES"};
const Call calls[] = {
    {"open", fileErrnos},   {"read", fileErrnos},
    {"write", fileErrnos},  {"fsync", fileErrnos},
    {"rename", fileErrnos}, {"linkat", fileErrnos},
    {"close", fileErrnos},  {"chmod", fileErrnos},
    {"fallocate", {"ENOSPC", "EFBIG", "EIO"}},
    {"mmap", {"ENOMEM"}},   {"madvise", {"EFAULT", "EINVAL"}},
    {"munmap", {"EINVAL"}}};

// One run of a tool that writes an output file.
struct ToolCase {
  std::string label;
  std::vector<std::string> argv;              // argv[0] is the tool
  std::map<std::string, std::string> before;  // files in the folder
  std::string output;                         // the output's name
  std::string expected;                       // its complete new content
  std::string stderrPrefix;                   // of every error line
  bool onTmpfs = false;  // the folder on tmpfs (where the machine has one)
};

// A text of several read chunks, long enough that the encoder hands pieces
// to worker threads, so that reads and writes repeat on every path.
std::string longText() {
  std::string text;
  for (int i = 0; text.size() < 3'000'000; ++i) {
    text += "line " + std::to_string(i) + "\n";
  }
  return text;
}

std::vector<ToolCase> toolCases() {
  static const std::string text = longText();
  static const std::string cipher = encoded(text, 4242);
  std::vector<ToolCase> cases;
  // Two cases on tmpfs, two on TMPDIR: each write path of both tools.
  cases.push_back({"encrypt, new output, tmpfs",
                   {encrypter, "in.txt", "4242"},
                   {{"in.txt", text}},
                   "in.dnc",
                   cipher,
                   "dnc-encrypt: error: ",
                   true});
  cases.push_back({"encrypt, older output",
                   {encrypter, "in.txt", "4242"},
                   {{"in.txt", text}, {"in.dnc", "older output\n"}},
                   "in.dnc",
                   cipher,
                   "dnc-encrypt: error: "});
  cases.push_back({"decrypt -o, new output",
                   {decrypter, "-o", "out.txt", "in.dnc"},
                   {{"in.dnc", cipher}},
                   "out.txt",
                   text,
                   "dnc-decrypt: error: "});
  cases.push_back({"decrypt -f -o, older output, tmpfs",
                   {decrypter, "-f", "-o", "out.txt", "in.dnc"},
                   {{"in.dnc", cipher}, {"out.txt", "older output\n"}},
                   "out.txt",
                   text,
                   "dnc-decrypt: error: ",
                   true});
  return cases;
}

std::vector<std::string> namesOf(const std::map<std::string, std::string>& m,
                                 const std::string& extra) {
  std::vector<std::string> names;
  for (const auto& [name, content] : m) names.push_back(name);
  if (!extra.empty() && !m.contains(extra)) names.push_back(extra);
  std::sort(names.begin(), names.end());
  return names;
}

bool isTempName(const std::string& name) {
  return name.starts_with(".dnc-") && name.ends_with(".tmp");
}

struct Fault {
  std::string call;
  long nth = 0;
  std::string error;  // an errno name, or empty for a signal
  int signal = 0;
  bool noTmpfile = false;
};

std::string describe(const ToolCase& c, const Fault& f) {
  std::string s =
      c.label + ": " + f.call + " #" + std::to_string(f.nth) +
      (f.signal ? " signal " + std::to_string(f.signal) : " " + f.error);
  return f.noTmpfile ? s + " (named temporary file)" : s;
}

struct Outcome {
  bool fired = false;
  RunResult result;
  std::vector<std::string> left;  // the folder's names afterwards
  std::map<std::string, std::string> contents;
};

Outcome runWithFault(const ToolCase& c, const Fault& f) {
  TempDir dir(c.onTmpfs ? tmpfsFolder() : std::string()), reports;
  for (const auto& [name, content] : c.before) writeFile(dir / name, content);
  const std::string report = reports / "fired";
  RunOptions options;
  options.cwd = dir.path();
  options.env = {"LD_PRELOAD=" + faultLibrary, "DNC_FAULT_CALL=" + f.call,
                 "DNC_FAULT_NTH=" + std::to_string(f.nth),
                 "DNC_FAULT_REPORT=" + report, preloadAsanOptions()};
  if (f.signal != 0) {
    options.env.push_back("DNC_FAULT_SIGNAL=" + std::to_string(f.signal));
  } else {
    options.env.push_back("DNC_FAULT_ERRNO=" + f.error);
  }
  if (f.noTmpfile) options.env.push_back("DNC_FAULT_NO_TMPFILE=1");
  Outcome o;
  o.result = run(c.argv, options);
  o.fired = exists(report);
  o.left = listDir(dir.path());
  for (const std::string& name : o.left)
    o.contents[name] = readFile(dir / name);
  return o;
}

// The older content of the output, or "" with *had false.
std::string olderOutput(const ToolCase& c, bool* had) {
  const auto it = c.before.find(c.output);
  *had = it != c.before.end();
  return *had ? it->second : "";
}

bool inputsUntouched(const ToolCase& c, const Outcome& o) {
  for (const auto& [name, content] : c.before) {
    if (name == c.output) continue;
    const auto it = o.contents.find(name);
    if (it == o.contents.end() || it->second != content) return false;
  }
  return true;
}

// Every line is an error, but for dnc-encrypt's note that the older output
// was replaced, which stands when only the steps after that failed.
void checkErrorMessage(const ToolCase& c, const RunResult& r,
                       const std::string& what) {
  EXPECT_FALSE(r.err.empty()) << what;
  const std::string replaced =
      "dnc-encrypt: replacing the older " + c.output + "\n";
  size_t start = 0;
  while (start < r.err.size()) {
    const size_t end = r.err.find('\n', start);
    if (r.err.compare(start, replaced.size(), replaced) == 0) {
      start += replaced.size();
      continue;
    }
    EXPECT_EQ(r.err.compare(start, c.stderrPrefix.size(), c.stderrPrefix), 0)
        << what << ": " << r.err;
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

// The cases of toolCases(), one test each, so that they run in parallel.
constexpr size_t toolCaseCount = 4;

class Faults : public ::testing::TestWithParam<size_t> {
 protected:
  const ToolCase& toolCase() {
    static const std::vector<ToolCase> cases = toolCases();
    EXPECT_EQ(cases.size(), toolCaseCount);
    return cases.at(GetParam());
  }
  void SetUp() override {
    if (!testWrapper().empty()) {
      GTEST_SKIP() << "the fault library is not preloaded under "
                      "DNC_TEST_WRAPPER; the plain and sanitizer builds "
                      "run these cases";
    }
  }
};

// Fails the Nth call of every kind with every errno, N = 1, 2, ... until a
// run meets no fault.
TEST_P(Faults, EveryFailedCallEndsCleanly) {
  {
    const ToolCase& c = toolCase();
    long points = 0, succeeded = 0, failedClean = 0, failedAfterReplace = 0;
    bool hadOlder = false;
    const std::string older = olderOutput(c, &hadOlder);
    for (bool noTmpfile : {false, true}) {
      for (const Call& call : calls) {
        for (const char* error : call.errnos) {
          for (long nth = 1;; ++nth) {
            const Fault f{call.name, nth, error, 0, noTmpfile};
            const std::string what = describe(c, f);
            const Outcome o = runWithFault(c, f);
            if (!o.fired) {
              ASSERT_EQ(o.result.status, 0) << what << o.result.err;
              break;
            }
            ASSERT_LT(nth, 1000) << what;
            ++points;
            EXPECT_TRUE(inputsUntouched(c, o)) << what;
            const auto out = o.contents.find(c.output);
            const bool complete =
                out != o.contents.end() && out->second == c.expected;
            // Nothing but the inputs and the output, if there is one.
            EXPECT_EQ(o.left, namesOf(c.before, out != o.contents.end()
                                                    ? c.output
                                                    : std::string()))
                << what;
            if (o.result.status == 0) {
              EXPECT_TRUE(complete) << what;
              ++succeeded;
              continue;
            }
            EXPECT_EQ(o.result.status, 1) << what;
            checkErrorMessage(c, o.result, what);
            if (complete) {
              // Only the steps after the output is in place (closing it,
              // syncing its folder) can fail with the new output there.
              ++failedAfterReplace;
              EXPECT_TRUE(o.result.err.find("syncing its folder") !=
                              std::string::npos ||
                          o.result.err.find("closing") != std::string::npos)
                  << what << ": " << o.result.err;
            } else if (hadOlder) {
              ++failedClean;
              EXPECT_EQ(out->second, older) << what;
            } else {
              ++failedClean;
              EXPECT_EQ(out, o.contents.end()) << what;
            }
          }
        }
      }
    }
    std::printf(
        "%s: %ld fault points injected (succeeded anyway %ld, failed "
        "cleanly %ld, failed after the new output was in place %ld)\n",
        c.label.c_str(), points, succeeded, failedClean, failedAfterReplace);
    EXPECT_GT(points, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, Faults,
                         ::testing::Range(size_t{0}, toolCaseCount));

using Kills = Faults;
class SlowKills : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testWrapper().empty()) {
      GTEST_SKIP() << "the fault library is not preloaded under "
                      "DNC_TEST_WRAPPER";
    }
  }
};

// Whether what is left after a kill is the inputs and the output, older or
// complete, plus, where allowed, temporary names holding the complete output.
void checkAfterKill(const ToolCase& c, const Outcome& o, bool tempAllowed,
                    const std::string& what) {
  bool hadOlder = false;
  const std::string older = olderOutput(c, &hadOlder);
  EXPECT_TRUE(inputsUntouched(c, o)) << what;
  const auto out = o.contents.find(c.output);
  if (out == o.contents.end()) {
    EXPECT_FALSE(hadOlder) << what;
  } else {
    EXPECT_TRUE(out->second == c.expected || (hadOlder && out->second == older))
        << what << ": a partial output";
  }
  std::vector<std::string> left;
  for (const std::string& name : o.left) {
    if (tempAllowed && isTempName(name)) continue;
    left.push_back(name);
  }
  EXPECT_EQ(left, namesOf(c.before,
                          out != o.contents.end() ? c.output : std::string()))
      << what;
}

// SIGKILL before each call of each kind. With unnamed temporary files only
// one window leaves a name behind: replacing an older output links the new
// file beside it and renames it over, and a kill between the two leaves the
// complete new file under a temporary name.
TEST_P(Kills, SigkillAtAnyCallLeavesTheOlderOrTheCompleteOutput) {
  {
    const ToolCase& c = toolCase();
    long points = 0, leftInWindow = 0;
    for (bool noTmpfile : {false, true}) {
      for (const Call& call : calls) {
        for (long nth = 1;; ++nth) {
          const Fault f{call.name, nth, "", SIGKILL, noTmpfile};
          const std::string what = describe(c, f);
          const Outcome o = runWithFault(c, f);
          if (!o.fired) break;
          ASSERT_LT(nth, 1000) << what;
          ++points;
          EXPECT_EQ(o.result.status, 128 + SIGKILL) << what;
          const bool window = std::string(call.name) == "rename";
          checkAfterKill(c, o, noTmpfile || window, what);
          for (const std::string& name : o.left) {
            if (isTempName(name) && !noTmpfile) {
              ++leftInWindow;
              EXPECT_EQ(o.contents.at(name), c.expected) << what;
            }
          }
        }
      }
    }
    std::printf(
        "%s: %ld SIGKILL points (%ld left the complete new output under a "
        "temporary name with O_TMPFILE)\n",
        c.label.c_str(), points, leftInWindow);
    EXPECT_GT(points, 0);
  }
}

// SIGINT and SIGTERM at each call: the process removes its temporary file
// and dies by the signal.
TEST_P(Kills, SigintAndSigtermAtAnyCallCleanUp) {
  {
    const ToolCase& c = toolCase();
    long points = 0;
    for (int signal : {SIGINT, SIGTERM}) {
      for (bool noTmpfile : {false, true}) {
        for (const Call& call : calls) {
          for (long nth = 1;; ++nth) {
            const Fault f{call.name, nth, "", signal, noTmpfile};
            const std::string what = describe(c, f);
            const Outcome o = runWithFault(c, f);
            if (!o.fired) break;
            ASSERT_LT(nth, 1000) << what;
            ++points;
            EXPECT_EQ(o.result.status, 128 + signal) << what;
            checkAfterKill(c, o, false, what);
          }
        }
      }
    }
    std::printf("%s: %ld SIGINT/SIGTERM points\n", c.label.c_str(), points);
    EXPECT_GT(points, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, Kills,
                         ::testing::Range(size_t{0}, toolCaseCount));

// dnc on several files, which run on several threads at once: whatever
// call fails, or whichever signal comes at it, each output is complete,
// absent or the older file that it would have replaced, no temporary file
// is left, and a run that says it succeeded wrote every output.
using ManyFileFaults = SlowKills;

TEST_F(ManyFileFaults, EachOutputWholeOrAbsentAfterAnyCallOrSignal) {
  std::map<std::string, std::string> before, complete;
  for (const char* name : {"a", "b", "c", "d"}) {
    const std::string text = std::string(name) + " is a small text\n";
    before[name] = text;
    complete[std::string(name) + ".dnc"] = encoded(text, 4242);
  }
  before["b.dnc"] = "older output\n";
  const ToolCase c{"dnc on many files",
                   {filter, "-f", "-k", "4242", "a", "b", "c", "d"},
                   before,
                   "",
                   "",
                   "dnc: "};
  long points = 0;
  auto check = [&](const Outcome& o, const std::string& what) {
    ++points;
    for (const auto& [name, content] : before) {
      if (complete.contains(name)) continue;
      EXPECT_EQ(o.contents.at(name), content) << what;
    }
    for (const std::string& name : o.left) {
      EXPECT_TRUE(before.contains(name) || complete.contains(name))
          << what << ": " << name << " left";
    }
    for (const auto& [name, content] : complete) {
      const auto out = o.contents.find(name);
      const bool whole = out != o.contents.end() && out->second == content;
      const bool older = before.contains(name) && out != o.contents.end() &&
                         out->second == before.at(name);
      EXPECT_TRUE(whole || older || out == o.contents.end())
          << what << ": " << name;
      if (o.result.status == 0) {
        EXPECT_TRUE(whole) << what << ": " << name;
      }
    }
  };
  for (bool noTmpfile : {false, true}) {
    for (const Call& call : calls) {
      for (const char* error : call.errnos) {
        for (long nth = 1;; ++nth) {
          const Fault f{call.name, nth, error, 0, noTmpfile};
          const Outcome o = runWithFault(c, f);
          const std::string what = describe(c, f);
          if (!o.fired) {
            ASSERT_EQ(o.result.status, 0) << what << o.result.err;
            break;
          }
          ASSERT_LT(nth, 1000) << what;
          EXPECT_TRUE(o.result.status == 0 || o.result.status == 1)
              << what << o.result.err;
          check(o, what);
        }
      }
      for (int signal : {SIGINT, SIGTERM}) {
        for (long nth = 1;; ++nth) {
          const Fault f{call.name, nth, "", signal, noTmpfile};
          const Outcome o = runWithFault(c, f);
          const std::string what = describe(c, f);
          if (!o.fired) break;
          ASSERT_LT(nth, 1000) << what;
          EXPECT_EQ(o.result.status, 128 + signal) << what;
          check(o, what);
        }
      }
    }
  }
  std::printf("%s: %ld fault and signal points\n", c.label.c_str(), points);
  EXPECT_GT(points, 0);
}

// A long run whose input arrives slowly through a FIFO, killed after each
// of a series of amounts of input, for each tool.
TEST_F(SlowKills, KilledWhileReadingASlowInput) {
  const int chunks = 8;
  std::string text;
  while (text.size() < chunks * 65536) text += "slow input line\n";
  const std::string cipher = encoded(text, 99);
  const struct {
    std::string label;
    std::vector<std::string> argv;
    std::string fed, output, complete;
  } cases[] = {
      {"encrypt", {encrypter, "in.fifo", "99"}, text, "in.dnc", cipher},
      {"decrypt -f -o",
       {decrypter, "-f", "-o", "in.dnc", "in.fifo"},
       cipher,
       "in.dnc",
       text},
  };
  for (const auto& c : cases) {
    const size_t chunk = c.fed.size() / chunks;
    long points = 0;
    for (bool noTmpfile : {false, true}) {
      for (int signal : {SIGKILL, SIGTERM, SIGINT, 0}) {
        for (int fed = 0; fed <= chunks; ++fed) {
          if (signal == 0 && fed != chunks) continue;
          TempDir dir;
          ASSERT_EQ(mkfifo((dir / "in.fifo").c_str(), 0600), 0);
          writeFile(dir / "in.dnc", "older output\n");
          std::vector<std::string> env = {"LD_PRELOAD=" + faultLibrary,
                                          preloadAsanOptions()};
          if (noTmpfile) env.push_back("DNC_FAULT_NO_TMPFILE=1");
          const pid_t pid = start(c.argv, dir.path(), env);
          const int fifo = ::open((dir / "in.fifo").c_str(), O_WRONLY);
          ASSERT_GE(fifo, 0);
          const size_t end = fed == chunks ? c.fed.size() : fed * chunk;
          for (size_t at = 0; at < end; at += chunk) {
            const size_t n = std::min(chunk, end - at);
            ASSERT_EQ(::write(fifo, c.fed.data() + at, n),
                      static_cast<ssize_t>(n));
            usleep(2000);
          }
          const std::string what =
              c.label + ": signal " + std::to_string(signal) + " after " +
              std::to_string(fed) + " chunks" + (noTmpfile ? " (named)" : "");
          if (signal == 0) {
            ::close(fifo);
            EXPECT_EQ(waitFor(pid), 0) << what;
            EXPECT_EQ(readFile(dir / c.output), c.complete) << what;
            continue;
          }
          usleep(20000);
          kill(pid, signal);
          ::close(fifo);
          EXPECT_EQ(waitFor(pid), 128 + signal) << what;
          ++points;
          const bool leftTemp = noTmpfile && signal == SIGKILL;
          std::vector<std::string> left;
          for (const std::string& name : listDir(dir.path())) {
            if (!(leftTemp && isTempName(name))) left.push_back(name);
          }
          EXPECT_EQ(left, (std::vector<std::string>{"in.dnc", "in.fifo"}))
              << what;
          EXPECT_EQ(readFile(dir / c.output), "older output\n") << what;
        }
      }
    }
    std::printf("%s: %ld kills while reading a FIFO\n", c.label.c_str(),
                points);
  }
}

// Whether the folder's file system has unnamed temporary files.
bool hasTmpfile(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Whether the child pid has ended, leaving it to be waited for.
bool hasExited(pid_t pid) {
  siginfo_t info = {};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info,
                  WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// Whether a temporary file of a run is in folder.
bool hasTempFile(const std::string& folder) {
  for (const std::string& name : listDir(folder)) {
    if (isTempName(name)) return true;
  }
  return false;
}

// SIGKILL between linking the new file beside the older output and
// renaming it over it leaves the complete new file under a temporary name;
// the next run that replaces the same output removes it and says so, and
// leaves another output's alone.
TEST_F(SlowKills, AKillBetweenTheLinkAndTheRenameLeavesACopyThatTheNextRunRemoves) {
  const std::string text = "a text for two outputs\n";
  const std::string cipher = encoded(text, 77);
  const struct {
    std::string label;
    std::vector<std::string> argvA, argvB;  // writing output A, output B
    std::string input, content, outputA, outputB, expected, replacingNote;
  } tools[] = {
      {"dnc-encrypt",
       {encrypter, "a.txt", "77"},
       {encrypter, "b.txt", "77"},
       "",
       "",
       "a.dnc",
       "b.dnc",
       cipher,
       "dnc-encrypt: replacing the older a.dnc\n"},
      {"dnc-decrypt -f -o",
       {decrypter, "-f", "-o", "a.out", "in.dnc"},
       {decrypter, "-f", "-o", "b.out", "in.dnc"},
       "in.dnc",
       cipher,
       "a.out",
       "b.out",
       text,
       ""},
  };
  for (const auto& tool : tools) {
    TempDir dir;
    if (!hasTmpfile(dir.path())) {
      GTEST_SKIP() << "no unnamed temporary files in " << dir.path();
    }
    if (tool.input.empty()) {
      writeFile(dir / "a.txt", text);
      writeFile(dir / "b.txt", text);
    } else {
      writeFile(dir / tool.input, tool.content);
    }
    writeFile(dir / tool.outputA, "older output\n");
    writeFile(dir / tool.outputB, "older output\n");
    const std::vector<std::string> before = listDir(dir.path());
    // The first rename of a run that replaces is the one after the link.
    const std::vector<std::string> killed = {
        "LD_PRELOAD=" + faultLibrary, "DNC_FAULT_CALL=rename",
        "DNC_FAULT_NTH=1", "DNC_FAULT_SIGNAL=9", preloadAsanOptions()};
    std::string leftover[2];
    for (int i = 0; i < 2; ++i) {
      const pid_t pid =
          start(i == 0 ? tool.argvA : tool.argvB, dir.path(), killed);
      ASSERT_EQ(waitFor(pid), 128 + SIGKILL) << tool.label;
      for (const std::string& name : listDir(dir.path())) {
        if (isTempName(name) && name != leftover[0]) leftover[i] = name;
      }
      ASSERT_FALSE(leftover[i].empty()) << tool.label << ": nothing left";
      EXPECT_EQ(readFile(dir / leftover[i]), tool.expected) << tool.label;
    }
    EXPECT_EQ(readFile(dir / tool.outputA), "older output\n") << tool.label;
    // A leftover is older than a run's own temporary file by a clock tick
    // at least.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    RunOptions inDir;
    inDir.cwd = dir.path();
    const RunResult r = run(tool.argvA, inDir);
    EXPECT_EQ(r.status, 0) << tool.label << ": " << r.err;
    const std::string toolName = tool.label.substr(0, tool.label.find(' '));
    EXPECT_EQ(r.err, tool.replacingNote + toolName + ": removed the leftover " +
                         leftover[0] +
                         " of an earlier run that was killed while it "
                         "replaced " +
                         tool.outputA + "\n")
        << tool.label;
    EXPECT_EQ(readFile(dir / tool.outputA), tool.expected) << tool.label;
    std::vector<std::string> after = before;
    after.push_back(leftover[1]);
    std::sort(after.begin(), after.end());
    EXPECT_EQ(listDir(dir.path()), after) << tool.label;
  }
}

// Every signal whose default action ends the process, sent at a random
// moment of a run on the named path (no O_TMPFILE): the tool dies by it,
// as the status tells, and leaves no temporary file, only the older
// output or the complete new one. SIGXFSZ is ignored: the run goes on.
TEST_F(SlowKills, EveryFatalSignalOnTheNamedPathLeavesNoTemporaryFile) {
  std::vector<int> signals = {
      SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
      SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
      SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR,
      SIGSYS};
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig += 7) signals.push_back(sig);
  signals.push_back(SIGRTMAX);
  const std::string text = longText();
  const std::string cipher = encoded(text, 4242);
  const struct {
    std::string label;
    std::vector<std::string> argv;
    std::string input, content, output, expected;
  } tools[] = {
      {"encrypt", {encrypter, "in.txt", "4242"}, "in.txt", text, "in.dnc",
       cipher},
      {"decrypt -f -o",
       {decrypter, "-f", "-o", "out.txt", "in.dnc"},
       "in.dnc",
       cipher,
       "out.txt",
       text},
  };
  const unsigned seed = static_cast<unsigned>(::time(nullptr));
  std::printf("random moments from seed %u\n", seed);
  std::mt19937 random(seed);
  for (const auto& tool : tools) {
    // How long a whole run takes here, to spread the moments over it.
    TempDir timing;
    writeFile(timing / tool.input, tool.content);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(waitFor(start(tool.argv, timing.path(),
                            {"LD_PRELOAD=" + faultLibrary,
                             "DNC_FAULT_NO_TMPFILE=1", preloadAsanOptions()})),
              0);
    const long runMicros = static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - started)
            .count());
    int ended = 0;
    for (int sig : signals) {
      TempDir dir;
      writeFile(dir / tool.input, tool.content);
      writeFile(dir / tool.output, "older output\n");
      const long moment = static_cast<long>(random() % (runMicros + 1));
      const std::string what = tool.label + ": signal " + std::to_string(sig) +
                               " after " + std::to_string(moment) + " us";
      const pid_t pid =
          start(tool.argv, dir.path(),
                {"LD_PRELOAD=" + faultLibrary, "DNC_FAULT_NO_TMPFILE=1",
                 preloadAsanOptions()});
      std::this_thread::sleep_for(std::chrono::microseconds(moment));
      if (sig == SIGXFSZ) {
        // Only once the tool runs its own code does it ignore SIGXFSZ: not
        // before its temporary file is there, or it has ended.
        while (!hasExited(pid) && !hasTempFile(dir.path())) {
          std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
      }
      ::kill(pid, sig);
      const int status = waitFor(pid);
      const std::string left = readFile(dir / tool.output);
      if (sig == SIGXFSZ || status == 0) {
        EXPECT_EQ(status, 0) << what;
        EXPECT_TRUE(left == tool.expected) << what;
      } else {
        ++ended;
        EXPECT_EQ(status, 128 + sig) << what;
        EXPECT_TRUE(left == tool.expected || left == "older output\n")
            << what << ": a partial output";
      }
      EXPECT_EQ(listDir(dir.path()),
                namesOf({{tool.input, ""}, {tool.output, ""}}, ""))
          << what;
    }
    std::printf("%s: %zu signals, %d ended the run (a run of %ld us)\n",
                tool.label.c_str(), signals.size(), ended, runMicros);
  }
}

// Standard output into a regular file is written at offsets, in parallel:
// when the Nth write fails (pwrite() in TMPDIR, the growing fallocate() on
// tmpfs), the run says why, and the file holds what a writer in order
// would have left, a prefix of the output, without a hole or text from
// further on.
using StandardOutputFaults = SlowKills;
TEST_F(StandardOutputFaults, AFailedWriteLeavesAPrefixOfTheOutput) {
  const std::string filter = DNC_FILTER_PATH;
  const std::string text = longText();
  const std::string cipher = encoded(text, 4242);
  const struct {
    std::string label;
    std::vector<std::string> argv;
    std::string input, content, expected;
  } tools[] = {
      {"dnc -d", {filter, "-d", "in.dnc"}, "in.dnc", cipher, text},
      {"dnc", {filter, "-k", "4242", "in.txt"}, "in.txt", text, cipher},
  };
  const struct {
    std::string label, call;
    bool onTmpfs;
  } places[] = {{"TMPDIR", "write", false}, {"tmpfs", "fallocate", true}};
  for (const auto& tool : tools) {
    for (const auto& place : places) {
      if (place.onTmpfs && tmpfsFolder().empty()) continue;
      long failed = 0;
      for (long nth = 1;; ++nth) {
        const std::string what = tool.label + ", " + place.label + ": " +
                                 place.call + " #" + std::to_string(nth);
        ASSERT_LT(nth, 1000) << what;
        TempDir dir, out(place.onTmpfs ? tmpfsFolder() : std::string()),
            reports;
        writeFile(dir / tool.input, tool.content);
        RunOptions options;
        options.cwd = dir.path();
        options.env = {"LD_PRELOAD=" + faultLibrary,
                       "DNC_FAULT_CALL=" + place.call,
                       "DNC_FAULT_NTH=" + std::to_string(nth),
                       "DNC_FAULT_ERRNO=ENOSPC",
                       "DNC_FAULT_REPORT=" + reports / "fired",
                       preloadAsanOptions()};
        options.prefix = {"sh", "-c",
                          "exec \"$0\" \"$@\" > " + (out / "so")};
        const RunResult r = run(tool.argv, options);
        if (!exists(reports / "fired")) {
          EXPECT_EQ(r.status, 0) << what << ": " << r.err;
          EXPECT_TRUE(readFile(out / "so") == tool.expected) << what;
          break;
        }
        // The write that failed may be a message's, after the output.
        if (r.status == 0) continue;
        ++failed;
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_EQ(r.err,
                  "dnc: error: standard output: No space left on device\n")
            << what;
        const std::string left = readFile(out / "so");
        EXPECT_TRUE(left.size() < tool.expected.size() &&
                    tool.expected.compare(0, left.size(), left) == 0)
            << what << ": " << left.size() << " bytes, not a prefix";
      }
      std::printf("%s, %s: %ld failed writes\n", tool.label.c_str(),
                  place.label.c_str(), failed);
      EXPECT_GT(failed, 0) << tool.label << ", " << place.label;
    }
  }
}

}  // namespace
}  // namespace dnc::test
