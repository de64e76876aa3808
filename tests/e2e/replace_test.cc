// End-to-end tests of how the tools replace a file: the older file's mode
// and owner stay, symbolic links are written through, an output that
// appears during the run is not replaced without -f, and standard output
// that is the input is refused.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// How a run sees fs.protected_regular: as the machine has it, or as a
// private mount of a file over /proc/sys/fs/protected_regular says, or
// not at all (a tmpfs over /proc/sys/fs), so that every level is tried
// whatever the machine's own setting.
struct Setting {
  std::string label;
  int level;  // what the tools make of it
  std::string script;  // run by sh in a mount namespace of its own
};

std::vector<Setting> protectedRegularSettings(const TempDir& files) {
  std::vector<Setting> settings;
  for (int level : {0, 1, 2}) {
    const std::string file = files / ("level" + std::to_string(level));
    writeFile(file, std::to_string(level) + "\n");
    ::chmod(file.c_str(), 0644);
    settings.push_back(
        {"protected_regular " + std::to_string(level), level,
         "mount --bind " + file + " /proc/sys/fs/protected_regular && "
         "exec \"$@\""});
  }
  settings.push_back({"protected_regular unreadable", 2,
                      "mount -t tmpfs none /proc/sys/fs && exec \"$@\""});
  return settings;
}

// Whether this process may run a command in a mount namespace of its own
// with a file mounted over /proc/sys/fs/protected_regular.
bool canMountSettings(const TempDir& files) {
  const std::string file = files / "probe";
  writeFile(file, "1\n");
  return run({"unshare", "-m", "sh", "-c",
              "mount --bind " + file +
                  " /proc/sys/fs/protected_regular && "
                  "grep -qx 1 /proc/sys/fs/protected_regular"})
             .status == 0;
}

// A file that another user owns in a sticky folder that others may write
// is not replaced, as the kernel would not open it for writing: not by
// root, not by a user; in a plain folder, or by its owner, it is, keeping
// its owner where the process may give it (as root).
TEST(Replace, AnotherUsersFileInAStickyFolderIsLeftAsItIs) {
  uid_t nobodyUid = 0;
  gid_t nobodyGid = 0;
  TempDir settingsDir;
  if (::geteuid() != 0 || !nobody(&nobodyUid, &nobodyGid)) {
    GTEST_SKIP() << "needs root and a user 'nobody'";
  }
  if (!canMountSettings(settingsDir)) {
    GTEST_SKIP() << "cannot mount over /proc/sys/fs/protected_regular in a "
                    "mount namespace here (unshare -m)";
  }
  ::chmod(settingsDir.path().c_str(), 0755);
  const std::vector<std::string> asNobody = {
      "setpriv", "--reuid=nobody", "--regid=" + std::to_string(nobodyGid),
      "--clear-groups"};
  const struct {
    std::string label;
    bool runAsNobody;
    mode_t folderMode;
    bool folderOfNobody;
    bool fileOfNobody;
    int refusedFrom;  // the least level that refuses it, 3 for none
  } cases[] = {
      {"root, nobody's file, sticky folder", false, 01777, false, true, 1},
      {"root, nobody's file, plain folder", false, 0777, false, true, 3},
      {"root, nobody's file, sticky folder that the group may write", false,
       01770, false, true, 2},
      {"nobody, its own file, sticky folder", true, 01777, false, true, 3},
      {"nobody, root's file, sticky folder of nobody", true, 01777, true,
       false, 1},
      {"nobody, root's file, plain folder", true, 0777, false, false, 3},
  };
  const uid_t rootUid = 0;
  const gid_t rootGid = 0;
  int refused = 0, replaced = 0;
  for (const Setting& setting : protectedRegularSettings(settingsDir)) {
    for (const auto& c : cases) {
      for (const Writer& w : writers()) {
        const std::string what =
            w.label + ", " + c.label + ", " + setting.label;
        TempDir top;
        ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
        const std::string folder = top / "shared";
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        ASSERT_EQ(::chown(folder.c_str(), c.folderOfNobody ? nobodyUid : 0,
                          c.folderOfNobody ? nobodyGid : 0),
                  0);
        writeFile(folder + "/" + w.input, w.inputContent);
        ASSERT_EQ(::chmod((folder + "/" + w.input).c_str(), 0644), 0);
        const std::string planted = folder + "/" + w.output;
        writeFile(planted, "planted\n");
        ASSERT_EQ(::chmod(planted.c_str(), 0666), 0);
        const uid_t owner = c.fileOfNobody ? nobodyUid : rootUid;
        const gid_t group = c.fileOfNobody ? nobodyGid : rootGid;
        ASSERT_EQ(::chown(planted.c_str(), owner, group), 0);
        RunOptions options;
        options.cwd = folder;
        options.prefix = {"unshare", "-m", "sh", "-c", setting.script, "sh"};
        if (c.runAsNobody) {
          options.prefix.insert(options.prefix.end(), asNobody.begin(),
                                asNobody.end());
        }
        const RunResult r = run(w.argv, options);
        const struct stat st = statOf(planted);
        EXPECT_EQ(listDir(folder), (std::vector<std::string>{
                                       std::min(w.input, w.output),
                                       std::max(w.input, w.output)}))
            << what;
        if (setting.level >= c.refusedFrom) {
          EXPECT_EQ(r.status, 1) << what;
          EXPECT_EQ(r.out, w.cannotOpen) << what;
          EXPECT_EQ(r.err, w.errorPrefix +
                               "is a file that another user owns in a sticky "
                               "folder that others may write; the kernel "
                               "does not open such files for writing "
                               "(fs.protected_regular)\n")
              << what;
          EXPECT_EQ(readFile(planted), "planted\n") << what;
          EXPECT_EQ(st.st_uid, owner) << what;
          EXPECT_EQ(st.st_mode & 07777, 0666u) << what;
          ++refused;
          continue;
        }
        EXPECT_EQ(r.status, 0) << what << ": " << r.err;
        EXPECT_EQ(readFile(planted), w.expected) << what;
        // Root gives the older owner; a user cannot, and owns the file.
        EXPECT_EQ(st.st_uid, c.runAsNobody ? nobodyUid : owner) << what;
        EXPECT_EQ(st.st_mode & 07777, 0666u) << what;
        ++replaced;
      }
    }
  }
  std::printf("%d runs refused, %d replaced\n", refused, replaced);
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

// What may appear at the output's name while a tool runs, made by another
// program; what the tool then says of it.
struct Intruder {
  std::string label;
  bool needsRoot;
  std::string reason;
  bool (*make)(const std::string& path);
  bool (*isThere)(mode_t mode);
};

const Intruder intruders[] = {
    {"a named pipe", false, "is a named pipe, not a regular file",
     [](const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; },
     [](mode_t mode) { return S_ISFIFO(mode); }},
    {"a socket", false, "is a socket, not a regular file",
     [](const std::string& path) {
       const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
       sockaddr_un address = {};
       address.sun_family = AF_UNIX;
       if (fd < 0 || path.size() >= sizeof address.sun_path) return false;
       path.copy(address.sun_path, path.size());
       const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address),
                                 sizeof address) == 0;
       ::close(fd);
       return bound;
     },
     [](mode_t mode) { return S_ISSOCK(mode); }},
    {"a device", true, "is a character device, not a regular file",
     [](const std::string& path) {
       return ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
     },
     [](mode_t mode) { return S_ISCHR(mode); }},
    {"a folder", false, "Is a directory",
     [](const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0; },
     [](mode_t mode) { return S_ISDIR(mode); }},
};

// With -f (and dnc-encrypt, which always replaces), an older output that
// another program replaces while the tool reads a slow input by something
// that is not a regular file is left as it is, checked at the last step.
TEST(Replace, ANameThatBecomesAPipeASocketADeviceOrAFolderIsNotReplaced) {
  if (!testWrapper().empty()) {
    GTEST_SKIP() << "the fault library is not preloaded under "
                    "DNC_TEST_WRAPPER";
  }
  const std::string fed = std::string(200'000, 'l');
  const struct {
    std::string label;
    std::vector<std::string> argv;
    std::string fed, output, out, errorPrefix;
  } cases[] = {
      {"dnc-encrypt",
       {encrypter, "in.fifo", "5"},
       fed,
       "in.dnc",
       "Encrypting in.fifo\nOutput is in.dnc\nCan't Open in.dnc\n",
       "dnc-encrypt: error: in.dnc: "},
      {"dnc-decrypt -f -o",
       {decrypter, "-f", "-o", "late.txt", "in.fifo"},
       encoded(fed, 9),
       "late.txt",
       "",
       "dnc-decrypt: error: late.txt: "},
      {"dnc -f -o",
       {filter, "-f", "-o", "late.dnc", "in.fifo"},
       fed,
       "late.dnc",
       "",
       "dnc: error: late.dnc: "},
  };
  std::string skipped;
  for (const Intruder& intruder : intruders) {
    if (intruder.needsRoot && ::geteuid() != 0) {
      skipped = intruder.label + " (needs root)";
      continue;
    }
    for (const auto& c : cases) {
      for (bool noTmpfile : {false, true}) {
        const std::string what = c.label + ", " + intruder.label +
                                 (noTmpfile ? " (named)" : "");
        TempDir dir, logs;
        ASSERT_EQ(::mkfifo((dir / "in.fifo").c_str(), 0600), 0);
        writeFile(dir / c.output, "older output\n");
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
        ASSERT_EQ(::unlink((dir / c.output).c_str()), 0);
        ASSERT_TRUE(intruder.make(dir / c.output)) << what;
        ASSERT_EQ(::write(fifo, c.fed.data() + half, c.fed.size() - half),
                  ssize_t(c.fed.size() - half));
        ::close(fifo);
        EXPECT_EQ(waitFor(pid), 1) << what;
        EXPECT_EQ(readFile(logs / "out"), c.out) << what;
        EXPECT_EQ(readFile(logs / "err"),
                  c.errorPrefix + intruder.reason + "\n")
            << what;
        EXPECT_TRUE(intruder.isThere(statOf(dir / c.output).st_mode)) << what;
        EXPECT_EQ(listDir(dir.path()),
                  (std::vector<std::string>{std::min<std::string>(
                                                "in.fifo", c.output),
                                            std::max<std::string>(
                                                "in.fifo", c.output)}))
            << what;
      }
    }
  }
  if (!skipped.empty()) std::printf("skipped: %s\n", skipped.c_str());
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

// -o /dev/stdout, /dev/stderr and /dev/fd/N write that descriptor as -o -
// writes standard output: into a pipe, into a file at its offset, never
// into the input.
TEST(Replace, NamesOfOpenDescriptorsAreWrittenAsStandardOutputIs) {
  const struct {
    std::string label;
    std::vector<std::string> argv;
    std::string redirect;  // after the command, for sh
    std::string out, err, file;  // file: what "f" holds afterwards
    int status;
  } cases[] = {
      {"dnc-decrypt -o /dev/stdout, a pipe",
       {decrypter, "-o", "/dev/stdout", "x.dnc"}, "", text, "", "", 0},
      {"dnc-decrypt -o /dev/stderr, a pipe",
       {decrypter, "-o", "/dev/stderr", "x.dnc"}, "", "", text, "", 0},
      {"dnc -o /dev/stdout, a pipe",
       {filter, "-k", "5", "-o", "/dev/stdout", "x.txt"}, "", cipher, "", "",
       0},
      {"dnc -d -o /dev/stdout, a file",
       {filter, "-d", "-o", "/dev/stdout", "x.dnc"}, "> f", "", "", text, 0},
      {"dnc -d -o /dev/fd/3, a file",
       {filter, "-d", "-o", "/dev/fd/3", "x.dnc"}, "3> f", "", "", text, 0},
      {"dnc -d -o /dev/stdout, the input",
       {filter, "-d", "-o", "/dev/stdout", "x.dnc"}, ">> x.dnc", "",
       "dnc: error: standard output: is the input file itself; it is left "
       "as it is\n",
       "", 1},
  };
  for (const auto& c : cases) {
    TempDir dir;
    writeFile(dir / "x.txt", text);
    writeFile(dir / "x.dnc", cipher);
    RunOptions options;
    options.cwd = dir.path();
    options.prefix = {"sh", "-c", "exec \"$0\" \"$@\" " + c.redirect};
    const RunResult r = run(c.argv, options);
    EXPECT_EQ(r.status, c.status) << c.label << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.label;
    EXPECT_EQ(r.err, c.err) << c.label;
    if (!c.file.empty()) {
      EXPECT_EQ(readFile(dir / "f"), c.file) << c.label;
    }
    EXPECT_EQ(readFile(dir / "x.dnc"), cipher) << c.label;
  }
}

}  // namespace
}  // namespace dnc::test
