// Failures and kills at every I/O call of the tools, through the fault
// library in tests/fault: whatever fails, the user's files stay as they
// were, or the new output is complete.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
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

}  // namespace
}  // namespace dnc::test
