// The file system's own failures, where the machine lets a test set them
// up: a full tmpfs, a file-size limit, a read-only file system, a folder
// that the user may not write. Each case leaves the older output as it was
// and the folder as it was.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "dnc/encoder.h"
#include "e2e/run.h"

namespace dnc::test {
namespace {

const std::string encrypter = DNC_ENCRYPT_PATH;
const std::string decrypter = DNC_DECRYPT_PATH;

// A tmpfs mounted on a fresh folder for the life of the object; where
// mounting fails, mounted() is false and the folder is a plain one.
class SmallTmpfs {
 public:
  explicit SmallTmpfs(const std::string& size) {
    ::chmod(dir_.path().c_str(), 0755);
    mounted_ = run({"mount", "-t", "tmpfs", "-o", "size=" + size + ",mode=0755",
                    "tmpfs", dir_.path()})
                   .status == 0;
  }
  ~SmallTmpfs() {
    if (mounted_) run({"umount", dir_.path()});
  }
  bool mounted() const { return mounted_; }
  bool remountReadOnly() {
    return run({"mount", "-o", "remount,ro", dir_.path()}).status == 0;
  }
  std::string operator/(const std::string& name) const { return dir_ / name; }
  const std::string& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  bool mounted_ = false;
};

// What fails: writing the output, or creating it.
enum class Step { write, create };

struct KernelCase {
  std::string label;
  std::string size;    // of the tmpfs holding the files, "" for none
  bool withOlder;      // an older output exists
  bool readOnly;       // remount the tmpfs read-only before the run
  long fileSizeLimit;  // RLIMIT_FSIZE, -1 for none
  bool asNobody;       // run as an unprivileged user
  Step step;
  std::string reason;  // strerror of the failure
};

// A tool that writes an output file, and how it reports each step's failure.
struct Tool {
  std::string label;
  std::vector<std::string> argv;
  std::string input, output;  // names
  bool encrypter;

  std::string out(Step step) const {
    if (!encrypter) return "";
    const std::string banner = "Encrypting in.txt\nOutput is in.dnc\n";
    return step == Step::create ? banner + "Can't Open in.dnc\n" : banner;
  }
  std::string err(Step step, const std::string& reason) const {
    if (!encrypter)
      return "dnc-decrypt: error: " + output + ": " + reason + "\n";
    return std::string("dnc-encrypt: error: ") +
           (step == Step::write ? "writing " : "") + output + ": " + reason +
           "\n";
  }
};

const std::string setprivPrefix[] = {"setpriv", "--reuid=nobody",
                                     "--regid=nogroup", "--clear-groups"};

TEST(KernelFaults, FailuresOfTheFileSystemLeaveTheFilesAsTheyWere) {
  // 100,000 bytes of text are about 240,000 of cipher text: either fits in
  // the 300k tmpfs, both do not.
  const std::string text(100'000, 't');
  std::string cipher;
  ASSERT_TRUE(encode(text, 3, &cipher).ok());
  const std::string enospc = "No space left on device";
  const std::string erofs = "Read-only file system";
  const std::string eacces = "Permission denied";
  const KernelCase cases[] = {
      {"full tmpfs", "300k", false, false, -1, false, Step::write, enospc},
      {"full tmpfs, older output", "300k", true, false, -1, false, Step::write,
       enospc},
      {"file-size limit", "", true, false, 65536, false, Step::write,
       "File too large"},
      {"read-only file system", "4m", false, true, -1, false, Step::create,
       erofs},
      {"read-only file system, older output", "4m", true, true, -1, false,
       Step::create, erofs},
      {"folder not writable by the user", "", false, false, -1, true,
       Step::create, eacces},
      {"older output not writable by the user", "", true, false, -1, true,
       Step::create, eacces},
  };
  const Tool tools[] = {
      {"encrypt", {encrypter, "in.txt", "3"}, "in.txt", "in.dnc", true},
      {"decrypt -f -o",
       {decrypter, "-f", "-o", "out.txt", "in.dnc"},
       "in.dnc",
       "out.txt",
       false},
  };
  const bool setprivWorks = run({setprivPrefix[0], setprivPrefix[1],
                                 setprivPrefix[2], setprivPrefix[3], "true"})
                                .status == 0;
  int ran = 0;
  std::string skipped;
  for (const Tool& tool : tools) {
    const std::string inputContent = tool.encrypter ? text : cipher;
    for (const KernelCase& c : cases) {
      const std::string what = tool.label + ": " + c.label;
      SmallTmpfs fs(c.size.empty() ? "4m" : c.size);
      if (!fs.mounted() && !c.size.empty()) {
        skipped += what + " (cannot mount a tmpfs here); ";
        continue;
      }
      if (c.asNobody && !setprivWorks) {
        skipped += what + " (setpriv cannot change to nobody here); ";
        continue;
      }
      writeFile(fs / tool.input, inputContent);
      if (c.withOlder) writeFile(fs / tool.output, "older output\n");
      if (c.readOnly && !fs.remountReadOnly()) {
        skipped += what + " (cannot remount read-only here); ";
        continue;
      }
      RunOptions options;
      options.cwd = fs.path();
      options.fileSizeLimit = c.fileSizeLimit;
      if (c.asNobody) {
        options.prefix.assign(std::begin(setprivPrefix),
                              std::end(setprivPrefix));
      }
      const RunResult r = run(tool.argv, options);
      EXPECT_EQ(r.status, 1) << what;
      EXPECT_EQ(r.out, tool.out(c.step)) << what;
      EXPECT_EQ(r.err, tool.err(c.step, c.reason)) << what;
      EXPECT_EQ(readFile(fs / tool.input), inputContent) << what;
      if (c.withOlder) {
        EXPECT_EQ(readFile(fs / tool.output), "older output\n") << what;
      }
      std::vector<std::string> names = {tool.input};
      if (c.withOlder) names.push_back(tool.output);
      std::sort(names.begin(), names.end());
      EXPECT_EQ(listDir(fs.path()), names) << what;
      ++ran;
    }
  }
  if (ran == 0) GTEST_SKIP() << "no case could be set up: " << skipped;
  if (!skipped.empty()) std::printf("skipped: %s\n", skipped.c_str());
  std::printf("kernel fault cases run: %d\n", ran);
}

// Outputs long enough that the tools write their pieces in parallel, which
// on tmpfs go through a mapping of the output: a full file system and a
// file-size limit are met there, with the messages of the other path, and
// the files stay as they were. The fault library, preloaded to watch only,
// shows that a mapping was populated (madvise() after the one that the
// table of tokens makes), as only that path does.
TEST(KernelFaults, FailuresWhileWritingInParallelLeaveTheFilesAsTheyWere) {
  std::string text;
  for (int i = 0; text.size() < 3'000'000; ++i) {
    text += "line " + std::to_string(i) + "\n";
  }
  std::string cipher;
  ASSERT_TRUE(encode(text, 3, &cipher).ok());
  const std::string enospc = "No space left on device";
  const std::string efbig = "File too large";
  struct Case {
    Tool tool;
    std::string size;    // of the tmpfs: the input, the first megabyte's
                         // output and a few pieces fit, the output does not
    long fileSizeLimit;  // or, where not -1, past the first megabyte's
    bool withOlder;
    std::string reason;
  };
  const Tool encrypt{
      "encrypt", {encrypter, "in.txt", "3"}, "in.txt", "in.dnc", true};
  const Tool decrypt{"decrypt -f -o",
                     {decrypter, "-f", "-o", "out.txt", "in.dnc"},
                     "in.dnc",
                     "out.txt",
                     false};
  const Case cases[] = {
      {encrypt, "7m", -1, false, enospc},
      {encrypt, "7m", -1, true, enospc},
      {encrypt, "32m", 4 << 20, true, efbig},
      {decrypt, "9m", -1, false, enospc},
      {decrypt, "9m", -1, true, enospc},
      {decrypt, "32m", 1 << 20, true, efbig},
  };
  const bool watch = testWrapper().empty();
  int ran = 0;
  for (const Case& c : cases) {
    const std::string what = c.tool.label + ", tmpfs of " + c.size +
                             (c.withOlder ? ", older output" : "") +
                             (c.fileSizeLimit > 0 ? ", file-size limit" : "");
    SmallTmpfs fs(c.size);
    if (!fs.mounted()) {
      GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    const std::string input = c.tool.encrypter ? text : cipher;
    writeFile(fs / c.tool.input, input);
    if (c.withOlder) writeFile(fs / c.tool.output, "older output\n");
    TempDir reports;
    RunOptions options;
    options.cwd = fs.path();
    options.fileSizeLimit = c.fileSizeLimit;
    if (watch) {
      options.env = {"LD_PRELOAD=" + std::string(DNC_FAULT_LIBRARY_PATH),
                     "DNC_FAULT_CALL=madvise", "DNC_FAULT_NTH=2",
                     "DNC_FAULT_REPORT=" + reports / "seen", preloadAsanOptions()};
    }
    const RunResult r = run(c.tool.argv, options);
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(r.out, c.tool.out(Step::write)) << what;
    EXPECT_EQ(r.err, c.tool.err(Step::write, c.reason)) << what;
    if (watch) {
      EXPECT_TRUE(exists(reports / "seen")) << what << ": not the mapped path";
    }
    EXPECT_EQ(readFile(fs / c.tool.input), input) << what;
    std::vector<std::string> names = {c.tool.input};
    if (c.withOlder) {
      EXPECT_EQ(readFile(fs / c.tool.output), "older output\n") << what;
      names.push_back(c.tool.output);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(listDir(fs.path()), names) << what;
    ++ran;
  }
  std::printf("parallel kernel fault cases run: %d\n", ran);
}

// Whether file is the start of whole: no hole, no text from further on.
bool isPrefix(const std::string& file, const std::string& whole) {
  return file.size() <= whole.size() && whole.compare(0, file.size(), file) == 0;
}

// Standard output into a file on a full tmpfs, written at offsets in
// parallel (through a mapping): the run fails with the reason, and the file
// holds what a writer in order would have left, the output up to where it
// stopped.
TEST(KernelFaults, AFullFileSystemUnderStandardOutputLeavesAPrefix) {
  std::string text;
  for (int i = 0; text.size() < 3'000'000; ++i) {
    text += "line " + std::to_string(i) + "\n";
  }
  std::string cipher;
  ASSERT_TRUE(encode(text, 3, &cipher).ok());
  const std::string filter = DNC_FILTER_PATH;
  const struct {
    std::string label;
    std::vector<std::string> argv;
    std::string input, content, expected, size;
  } cases[] = {
      {"dnc -d", {filter, "-d", "in.dnc"}, "in.dnc", cipher, text, "2m"},
      {"dnc", {filter, "-k", "3", "in.txt"}, "in.txt", text, cipher, "5m"},
  };
  for (const auto& c : cases) {
    SmallTmpfs fs(c.size);
    if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    TempDir dir;
    writeFile(dir / c.input, c.content);
    RunOptions options;
    options.cwd = dir.path();
    options.prefix = {"sh", "-c", "exec \"$0\" \"$@\" > " + (fs / "so")};
    const RunResult r = run(c.argv, options);
    EXPECT_EQ(r.status, 1) << c.label;
    EXPECT_EQ(r.err, "dnc: error: standard output: No space left on device\n")
        << c.label;
    const std::string left = readFile(fs / "so");
    // What the first stretch gave, written in order before the workers
    // start, stays; the workers' pieces at later offsets may take the space
    // first, so the prefix can end anywhere after it.
    EXPECT_GT(left.size(), 1u << 18) << c.label;
    EXPECT_TRUE(isPrefix(left, c.expected))
        << c.label << ": " << left.size() << " bytes, not a prefix";
  }
}

// The output file of the process pid in folder other than the input: its
// standard output's file, or the temporary file of -o, reached through
// /proc; -1 until it is open.
int openOutputOf(pid_t pid, const std::string& folder,
                 const std::string& input) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
    const std::string target =
        std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.starts_with(folder + "/") &&
        target != folder + "/" + input) {
      return ::open(entry.path().c_str(), O_WRONLY | O_CLOEXEC);
    }
  }
  return -1;
}

// Another process truncates the output on tmpfs again and again while the
// tool writes it through a mapping: the run fails with the reason instead
// of dying by SIGBUS, and with -o the older output stays; a run that the
// truncations missed is complete.
TEST(KernelFaults, AnOutputTruncatedByAnotherProcessIsAWriteError) {
  const std::string shm = tmpfsFolder();
  if (shm.empty()) GTEST_SKIP() << "no tmpfs at /dev/shm";
  std::string text;
  for (int i = 0; text.size() < 20'000'000; ++i) {
    text += "line " + std::to_string(i) + " of a text\n";
  }
  std::string cipher;
  ASSERT_TRUE(encode(text, 3, &cipher).ok());
  const std::string filter = DNC_FILTER_PATH;
  const std::string reason =
      "the output file was truncated by another process while it was "
      "written\n";
  const struct {
    std::string label;
    std::vector<std::string> argv;
    bool toStdout;
    std::string err;
  } cases[] = {
      {"dnc -d > file", {filter, "-d", "in.dnc"}, true,
       "dnc: error: standard output: " + reason},
      {"dnc-decrypt -f -o", {decrypter, "-f", "-o", "out.txt", "in.dnc"},
       false, "dnc-decrypt: error: out.txt: " + reason},
  };
  for (const auto& c : cases) {
    int failed = 0;
    for (int round = 0; round < 4; ++round) {
      const std::string what = c.label + ", round " + std::to_string(round);
      TempDir dir(shm), logs;
      writeFile(dir / "in.dnc", cipher);
      if (!c.toStdout) writeFile(dir / "out.txt", "older output\n");
      const pid_t pid = start(c.argv, dir.path(), {},
                              c.toStdout ? dir / "so" : "/dev/null",
                              logs / "err");
      std::atomic<bool> done{false};
      std::thread truncator([&] {
        while (!done) {
          const int fd = openOutputOf(pid, dir.path(), "in.dnc");
          if (fd >= 0) {
            (void)::ftruncate(fd, 0);
            ::close(fd);
          }
          std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
      });
      const int status = waitFor(pid);
      done = true;
      truncator.join();
      const std::string err = readFile(logs / "err");
      ASSERT_TRUE(status == 0 || status == 1) << what << ": status " << status;
      if (status == 1) {
        ++failed;
        EXPECT_EQ(err, c.err) << what;
      }
      if (!c.toStdout) {
        EXPECT_TRUE(readFile(dir / "out.txt") ==
                    (status == 0 ? text : "older output\n"))
            << what;
        EXPECT_EQ(listDir(dir.path()),
                  (std::vector<std::string>{"in.dnc", "out.txt"}))
            << what;
      }
    }
    std::printf("%s: %d of 4 runs failed as truncated\n", c.label.c_str(),
                failed);
    EXPECT_GT(failed, 0) << c.label;
  }
}

}  // namespace
}  // namespace dnc::test
