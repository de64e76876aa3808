// End-to-end tests of how the tools replace a file: the older file's mode
// and owner stay, symbolic links are written through, an output that
// appears during the run is not replaced without -f, and standard output
// that is the input is refused.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "e2e/run.h"
#include "support/test_data.h"

namespace dnc::test {
namespace {

const std::string encrypter = DNC_ENCRYPT_PATH;
const std::string decrypter = DNC_DECRYPT_PATH;
const std::string filter = DNC_FILTER_PATH;
const std::string faultLibrary = DNC_FAULT_LIBRARY_PATH;

const std::string text = "a text to write\n";
const std::string cipher = encoded(text, 5);

// A run of a tool that writes a file: what it reads, what it writes, and
// the "Can't Open" line it prints when the output cannot be made.
struct Writer {
  std::string label;
  std::vector<std::string> argv;
  std::string input, inputContent, output, expected;
  std::string cannotOpen;  // standard output when the output is refused
  std::string errorPrefix;
};

std::vector<Writer> writers() {
  return {
      {"dnc-encrypt",
       {encrypter, "in.txt", "5"},
       "in.txt",
       text,
       "in.dnc",
       cipher,
       "Encrypting in.txt\nOutput is in.dnc\nCan't Open in.dnc\n",
       "dnc-encrypt: error: in.dnc: "},
      {"dnc-decrypt -f -o",
       {decrypter, "-f", "-o", "out.txt", "in.dnc"},
       "in.dnc",
       cipher,
       "out.txt",
       text,
       "",
       "dnc-decrypt: error: out.txt: "},
      {"dnc -f -o",
       {filter, "-k", "5", "-f", "-o", "out.dnc", "in.txt"},
       "in.txt",
       text,
       "out.dnc",
       cipher,
       "",
       "dnc: error: out.dnc: "},
  };
}

RunResult runIn(const TempDir& dir, const std::vector<std::string>& argv) {
  RunOptions options;
  options.cwd = dir.path();
  return run(argv, options);
}

struct stat statOf(const std::string& path) {
  struct stat st = {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// The ids of an unprivileged user, where the machine has one.
bool nobody(uid_t* uid, gid_t* gid) {
  const passwd* p = ::getpwnam("nobody");
  if (p == nullptr) return false;
  *uid = p->pw_uid;
  *gid = p->pw_gid;
  return true;
}

TEST(Replace, TheNewFileKeepsTheOlderFilesModeAndOwner) {
  uid_t otherUid = 0;
  gid_t otherGid = 0;
  const bool canChown = ::geteuid() == 0 && nobody(&otherUid, &otherGid);
  const struct {
    mode_t mode;
    bool otherOwner;
  } olders[] = {{0600, false}, {0640, false}, {0444, false}, {0640, true}};
  int ran = 0;
  for (const Writer& w : writers()) {
    for (const auto& older : olders) {
      const std::string what = w.label + ", older mode " +
                               std::to_string(older.mode) +
                               (older.otherOwner ? " owned by nobody" : "");
      if (older.otherOwner && !canChown) continue;
      // A file its owner cannot write is refused, as fopen() refuses it.
      if (older.mode == 0444 && ::geteuid() != 0) continue;
      TempDir dir;
      writeFile(dir / w.input, w.inputContent);
      writeFile(dir / w.output, "older output\n");
      ASSERT_EQ(::chmod((dir / w.output).c_str(), older.mode), 0);
      if (older.otherOwner) {
        ASSERT_EQ(::chown((dir / w.output).c_str(), otherUid, otherGid), 0);
      }
      const RunResult r = runIn(dir, w.argv);
      ASSERT_EQ(r.status, 0) << what << ": " << r.err;
      EXPECT_EQ(readFile(dir / w.output), w.expected) << what;
      const struct stat st = statOf(dir / w.output);
      EXPECT_EQ(st.st_mode & 07777, older.mode) << what;
      EXPECT_EQ(st.st_uid, older.otherOwner ? otherUid : ::geteuid()) << what;
      EXPECT_EQ(st.st_gid, older.otherOwner ? otherGid : ::getegid()) << what;
      ++ran;
    }
  }
  if (!canChown) {
    std::printf(
        "skipped: the owner cases (they need root and a user "
        "'nobody')\n");
  }
  EXPECT_GT(ran, 0);
}

// The target of a link, or the link itself where it is refused.
struct LinkCase {
  std::string label;
  std::string target;  // what the link at the output's name holds
  bool olderTarget;    // the target exists, with an older output
  bool sticky;         // the link lies in a sticky world-writable folder,
                       // owned by another user
};

// The kernel's rule for links in sticky folders that anyone may write.
bool protectedSymlinks() {
  return readFile("/proc/sys/fs/protected_symlinks").starts_with("1");
}

TEST(Replace, SymbolicLinksAreWrittenThrough) {
  uid_t otherUid = 0;
  gid_t otherGid = 0;
  // The tool follows the kernel's rule: where it is off, the link is
  // followed like any other.
  const bool canSticky = ::geteuid() == 0 && nobody(&otherUid, &otherGid);
  const bool refused = protectedSymlinks();
  const LinkCase cases[] = {
      {"link", "real/target", true, false},
      {"link to a link", "chain", true, false},
      {"dangling link", "real/absent", false, false},
      {"link of another user in a sticky folder", "real/target", true, true},
  };
  int ran = 0;
  for (const Writer& w : writers()) {
    for (const LinkCase& c : cases) {
      const std::string what = w.label + ", " + c.label;
      if (c.sticky && !canSticky) continue;
      TempDir dir;
      ASSERT_EQ(::mkdir((dir / "real").c_str(), 0755), 0);
      writeFile(dir / w.input, w.inputContent);
      if (c.olderTarget) {
        writeFile(dir / "real/target", "older output\n");
        ASSERT_EQ(::chmod((dir / "real/target").c_str(), 0604), 0);
      }
      ASSERT_EQ(::symlink("real/target", (dir / "chain").c_str()), 0);
      // A link's target is taken from the link's own folder.
      std::string linkPath = dir / w.output;
      std::string held = c.target;
      if (c.sticky) {
        ASSERT_EQ(::mkdir((dir / "sticky").c_str(), 0777), 0);
        ASSERT_EQ(::chmod((dir / "sticky").c_str(), 01777), 0);
        linkPath = dir / "sticky/link";
        held = "../" + c.target;
        ASSERT_EQ(::symlink("sticky/link", (dir / w.output).c_str()), 0);
      }
      ASSERT_EQ(::symlink(held.c_str(), linkPath.c_str()), 0);
      if (c.sticky) {
        ASSERT_EQ(::lchown(linkPath.c_str(), otherUid, otherGid), 0);
      }
      const RunResult r = runIn(dir, w.argv);
      EXPECT_TRUE(S_ISLNK(statOf(dir / w.output).st_mode)) << what;
      if (c.sticky && refused) {
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_EQ(r.out, w.cannotOpen) << what;
        EXPECT_EQ(r.err, w.errorPrefix +
                             "is a symbolic link that another user owns in a "
                             "sticky folder that anyone may write; the kernel "
                             "does not follow such links "
                             "(fs.protected_symlinks)\n")
            << what;
        EXPECT_EQ(readFile(dir / "real/target"), "older output\n") << what;
        ++ran;
        continue;
      }
      EXPECT_EQ(r.status, 0) << what << ": " << r.err;
      const std::string written = c.olderTarget ? "real/target" : "real/absent";
      EXPECT_EQ(readFile(dir / written), w.expected) << what;
      if (c.olderTarget) {
        EXPECT_EQ(statOf(dir / written).st_mode & 0777, 0604u) << what;
      }
      EXPECT_EQ(listDir(dir / "real"),
                std::vector<std::string>{c.olderTarget ? "target" : "absent"})
          << what;
      ++ran;
    }
  }
  if (!canSticky) {
    std::printf(
        "skipped: the sticky-folder cases (they need root and a "
        "user 'nobody')\n");
  } else if (!refused) {
    std::printf(
        "fs.protected_symlinks is off here: the sticky-folder cases "
        "check that the link is followed\n");
  }
  EXPECT_GT(ran, 0);
}

// Another program creates the output while the tool reads a slow input: the
// tool must not replace it without -f, whichever way it links its file.
TEST(Replace, AnOutputThatAppearsDuringTheRunIsNotReplaced) {
  if (!testWrapper().empty()) {
    GTEST_SKIP() << "the fault library is not preloaded under "
                    "DNC_TEST_WRAPPER";
  }
  const struct {
    std::string label;
    std::vector<std::string> argv;
    std::string fed, err;
  } cases[] = {
      {"dnc-decrypt -o",
       {decrypter, "-o", "late.txt", "in.fifo"},
       encoded(std::string(200'000, 'l'), 9),
       "dnc-decrypt: error: late.txt: exists; give -f to replace it\n"},
      {"dnc -d -o",
       {filter, "-d", "-o", "late.txt", "in.fifo"},
       encoded(std::string(200'000, 'l'), 9),
       "dnc: error: late.txt: exists; give -f to replace it\n"},
      {"dnc -o",
       {filter, "-o", "late.txt", "in.fifo"},
       std::string(200'000, 'l'),
       "dnc: error: late.txt: exists; give -f to replace it\n"},
  };
  for (const auto& c : cases) {
    for (bool noTmpfile : {false, true}) {
      const std::string what = c.label + (noTmpfile ? " (named)" : "");
      TempDir dir, logs;
      ASSERT_EQ(::mkfifo((dir / "in.fifo").c_str(), 0600), 0);
      std::vector<std::string> env = {"LD_PRELOAD=" + faultLibrary,
                                      preloadAsanOptions()};
      if (noTmpfile) env.push_back("DNC_FAULT_NO_TMPFILE=1");
      const pid_t pid =
          start(c.argv, dir.path(), env, logs / "out", logs / "err");
      const int fifo = openPipeFor(dir / "in.fifo", pid);
      ASSERT_GE(fifo, 0) << what << ": " << readFile(logs / "err");
      const size_t half = c.fed.size() / 2;
      ASSERT_EQ(::write(fifo, c.fed.data(), half), ssize_t(half));
      // The tool has checked its output name and is reading by now.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      writeFile(dir / "late.txt", "someone else's\n");
      ASSERT_EQ(::write(fifo, c.fed.data() + half, c.fed.size() - half),
                ssize_t(c.fed.size() - half));
      ::close(fifo);
      EXPECT_EQ(waitFor(pid), 1) << what;
      EXPECT_EQ(readFile(logs / "out"), "") << what;
      EXPECT_EQ(readFile(logs / "err"), c.err) << what;
      EXPECT_EQ(readFile(dir / "late.txt"), "someone else's\n") << what;
      EXPECT_EQ(listDir(dir.path()),
                (std::vector<std::string>{"in.fifo", "late.txt"}))
          << what;
    }
  }
}

// The temporary file of a run is readable by its owner alone until it
// takes its name, whatever the older file's mode.
TEST(Replace, TheNamedTemporaryFileIsPrivateWhileItIsWritten) {
  if (!testWrapper().empty()) {
    GTEST_SKIP() << "the fault library is not preloaded under "
                    "DNC_TEST_WRAPPER";
  }
  TempDir dir, logs;
  ASSERT_EQ(::mkfifo((dir / "in.fifo").c_str(), 0600), 0);
  writeFile(dir / "in.dnc", "older output\n");
  ASSERT_EQ(::chmod((dir / "in.dnc").c_str(), 0644), 0);
  const pid_t pid = start({encrypter, "in.fifo", "5"}, dir.path(),
                          {"LD_PRELOAD=" + faultLibrary,
                           "DNC_FAULT_NO_TMPFILE=1", preloadAsanOptions()},
                          logs / "out", logs / "err");
  const int fifo = openPipeFor(dir / "in.fifo", pid);
  ASSERT_GE(fifo, 0) << readFile(logs / "err");
  ASSERT_EQ(::write(fifo, text.data(), 4), 4);
  std::string temp;
  for (int i = 0; i < 200 && temp.empty(); ++i) {
    for (const std::string& name : listDir(dir.path())) {
      if (name.starts_with(".dnc-")) temp = name;
    }
    if (temp.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(statOf(dir / temp).st_mode & 0777, 0600u);
  ASSERT_EQ(::write(fifo, text.data() + 4, text.size() - 4),
            ssize_t(text.size() - 4));
  ::close(fifo);
  EXPECT_EQ(waitFor(pid), 0) << readFile(logs / "err");
  EXPECT_EQ(readFile(dir / "in.dnc"), cipher);
  EXPECT_EQ(statOf(dir / "in.dnc").st_mode & 0777, 0644u);
}

// Standard output appended to the input would be read again without end:
// refused before anything is read.
TEST(Replace, StandardOutputThatIsTheInputIsRefused) {
  const struct {
    std::string label;
    std::vector<std::string> argv;
    std::string file, content, redirect, err;
  } cases[] = {
      {"dnc-decrypt FILE >> FILE",
       {decrypter, "x.dnc"},
       "x.dnc",
       cipher,
       ">>",
       "dnc-decrypt: error: standard output: is the input file itself; it "
       "is left as it is\n"},
      {"dnc-decrypt - < FILE >> FILE",
       {decrypter, "-"},
       "x.dnc",
       cipher,
       "<x.dnc >>",
       "dnc-decrypt: error: standard output: is the input file itself; it "
       "is left as it is\n"},
      {"dnc -d FILE >> FILE",
       {filter, "-d", "x.dnc"},
       "x.dnc",
       cipher,
       ">>",
       "dnc: error: standard output: is the input file itself; it is left "
       "as it is\n"},
      {"dnc FILE >> FILE",
       {filter, "x.txt"},
       "x.txt",
       text,
       ">>",
       "dnc: error: standard output: is the input file itself; it is left "
       "as it is\n"},
      {"dnc < FILE >> FILE",
       {filter},
       "x.txt",
       text,
       "<x.txt >>",
       "dnc: error: standard output: is the input file itself; it is left "
       "as it is\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    writeFile(dir / c.file, c.content);
    RunOptions options;
    options.cwd = dir.path();
    options.prefix = {"sh", "-c", "exec \"$0\" \"$@\" " + c.redirect + c.file};
    const RunResult r = run(c.argv, options);
    EXPECT_EQ(r.status, 1) << c.label;
    EXPECT_EQ(r.err, c.err) << c.label;
    EXPECT_EQ(readFile(dir / c.file), c.content) << c.label;
  }
}

// With '>' the shell empties the file before the tool runs: the input is
// gone, and the error says so rather than that it is left as it is.
TEST(Replace, StandardOutputThatTheShellEmptiedIsSaidSo) {
  const std::string emptied =
      ": error: standard output: is the input file itself, which the shell "
      "emptied before ";
  const std::string how =
      " ran, as > does to the file it names; write the output to another "
      "file\n";
  const struct {
    std::string label;
    std::vector<std::string> argv;
    std::string file, content, redirect, err, after;
  } cases[] = {
      {"dnc -d FILE > FILE",
       {filter, "-d", "x.dnc"},
       "x.dnc",
       cipher,
       ">",
       "dnc" + emptied + "dnc" + how,
       ""},
      {"dnc-decrypt FILE > FILE",
       {decrypter, "x.dnc"},
       "x.dnc",
       cipher,
       ">",
       "dnc-decrypt" + emptied + "dnc-decrypt" + how,
       ""},
      {"dnc-decrypt - < FILE > FILE",
       {decrypter, "-"},
       "x.dnc",
       cipher,
       "<x.dnc >",
       "dnc-decrypt" + emptied + "dnc-decrypt" + how,
       ""},
      {"dnc FILE > FILE",
       {filter, "x.txt"},
       "x.txt",
       text,
       ">",
       "dnc" + emptied + "dnc" + how,
       ""},
      // Appended to, or open for reading and writing: not emptied.
      {"dnc -d EMPTY >> EMPTY",
       {filter, "-d", "x.dnc"},
       "x.dnc",
       "",
       ">>",
       "dnc: error: standard output: is the input file itself; it is left as "
       "it is\n",
       ""},
      {"dnc -d FILE 1<> FILE",
       {filter, "-d", "x.dnc"},
       "x.dnc",
       cipher,
       "1<>",
       "dnc: error: standard output: is the input file itself; it is left as "
       "it is\n",
       cipher},
  };
  for (const auto& c : cases) {
    TempDir dir;
    writeFile(dir / c.file, c.content);
    RunOptions options;
    options.cwd = dir.path();
    options.prefix = {"sh", "-c", "exec \"$0\" \"$@\" " + c.redirect + c.file};
    const RunResult r = run(c.argv, options);
    EXPECT_EQ(r.status, 1) << c.label;
    EXPECT_EQ(r.err, c.err) << c.label;
    EXPECT_EQ(readFile(dir / c.file), c.after) << c.label;
  }
}

}  // namespace
}  // namespace dnc::test
