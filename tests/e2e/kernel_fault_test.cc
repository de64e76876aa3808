// The file system's own failures, where the machine lets a test set them
// up: a full tmpfs, a file-size limit, a read-only file system, a folder
// that the user may not write. Each case leaves the older output as it was
// and the folder as it was.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "e2e/run.h"

namespace dnc::test {
namespace {

const std::string encrypter = DNC_ENCRYPT_PATH;

// A tmpfs mounted on a fresh folder for the life of the object.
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

struct KernelCase {
  std::string label;
  std::string size;    // of the tmpfs holding the files
  bool withOlder;      // an older output in.dnc exists
  bool readOnly;       // remount the tmpfs read-only before the run
  long fileSizeLimit;  // RLIMIT_FSIZE, -1 for none
  bool asNobody;       // run as an unprivileged user
  std::string out;     // expected standard output
  std::string err;     // expected standard error
};

const std::string banner = "Encrypting in.txt\nOutput is in.dnc\n";
const std::string setprivPrefix[] = {"setpriv", "--reuid=nobody",
                                     "--regid=nogroup", "--clear-groups"};

TEST(KernelFaults, FailuresOfTheFileSystemLeaveTheFilesAsTheyWere) {
  const std::string text(200'000, 't');
  const KernelCase cases[] = {
      {"full tmpfs", "300k", false, false, -1, false, banner,
       "dnc-encrypt: error: writing in.dnc: No space left on device\n"},
      {"full tmpfs, older output", "300k", true, false, -1, false, banner,
       "dnc-encrypt: error: writing in.dnc: No space left on device\n"},
      {"file-size limit", "4m", true, false, 65536, false, banner,
       "dnc-encrypt: error: writing in.dnc: File too large\n"},
      {"read-only file system", "4m", false, true, -1, false,
       banner + "Can't Open in.dnc\n",
       "dnc-encrypt: error: in.dnc: Read-only file system\n"},
      {"read-only file system, older output", "4m", true, true, -1, false,
       banner + "Can't Open in.dnc\n",
       "dnc-encrypt: error: in.dnc: Read-only file system\n"},
      {"folder not writable by the user", "4m", false, false, -1, true,
       banner + "Can't Open in.dnc\n",
       "dnc-encrypt: error: in.dnc: Permission denied\n"},
      {"older output not writable by the user", "4m", true, false, -1, true,
       banner + "Can't Open in.dnc\n",
       "dnc-encrypt: error: in.dnc: Permission denied\n"},
  };
  const bool setprivWorks = run({setprivPrefix[0], setprivPrefix[1],
                                 setprivPrefix[2], setprivPrefix[3], "true"})
                                .status == 0;
  int ran = 0;
  std::string skipped;
  for (const KernelCase& c : cases) {
    SmallTmpfs fs(c.size);
    if (!fs.mounted()) {
      skipped += c.label + " (cannot mount a tmpfs here); ";
      continue;
    }
    if (c.asNobody && !setprivWorks) {
      skipped += c.label + " (setpriv cannot change to nobody here); ";
      continue;
    }
    writeFile(fs / "in.txt", text);
    if (c.withOlder) writeFile(fs / "in.dnc", "older output\n");
    if (c.readOnly && !fs.remountReadOnly()) {
      skipped += c.label + " (cannot remount read-only here); ";
      continue;
    }
    RunOptions options;
    options.cwd = fs.path();
    options.fileSizeLimit = c.fileSizeLimit;
    if (c.asNobody) {
      options.prefix.assign(std::begin(setprivPrefix), std::end(setprivPrefix));
    }
    const RunResult r = run({encrypter, "in.txt"}, options);
    EXPECT_EQ(r.status, 1) << c.label;
    EXPECT_EQ(r.out, c.out) << c.label;
    EXPECT_EQ(r.err, c.err) << c.label;
    EXPECT_EQ(readFile(fs / "in.txt"), text) << c.label;
    if (c.withOlder) {
      EXPECT_EQ(readFile(fs / "in.dnc"), "older output\n") << c.label;
    }
    const std::vector<std::string> names =
        c.withOlder ? std::vector<std::string>{"in.dnc", "in.txt"}
                    : std::vector<std::string>{"in.txt"};
    EXPECT_EQ(listDir(fs.path()), names) << c.label;
    ++ran;
  }
  if (ran == 0) GTEST_SKIP() << "no case could be set up: " << skipped;
  if (!skipped.empty()) std::printf("skipped: %s\n", skipped.c_str());
}

}  // namespace
}  // namespace dnc::test
