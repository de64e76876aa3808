// Running the tools as a user would, for end-to-end tests.
#ifndef DNC_TESTS_E2E_RUN_H_
#define DNC_TESTS_E2E_RUN_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace dnc::test {

struct RunOptions {
  std::string cwd;          // empty: the test's own
  std::string stdinData;    // given on standard input
  bool closeStdin = false;  // run with standard input closed
  std::string stdinFile;    // when not empty, standard input reads this file
  long fileSizeLimit = -1;  // RLIMIT_FSIZE in bytes, -1 for none
  long addressSpaceLimit = -1;  // RLIMIT_AS in bytes, -1 for none
  bool ignoreSigxfsz = false;
  std::vector<std::string> prefix;  // e.g. {"strace", "-o", "/dev/null"}
  std::vector<std::string> env;     // "NAME=value", set for the command
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs argv[0] (a path) with the arguments and returns what it printed.
// Like start(), it runs with every signal's default action.
// A dnc tool (dnc, or a name starting "dnc-") runs under the command line in
// the environment variable DNC_TEST_WRAPPER, if set (words split at spaces,
// e.g. "valgrind --error-exitcode=1 -q"), after options.prefix.
RunResult run(const std::vector<std::string>& argv,
              const RunOptions& options = {});

// Runs tool with args as run() does, in folder unless options.cwd names
// another.
RunResult runTool(const std::string& tool, const std::vector<std::string>& args,
                  const std::string& folder, RunOptions options = {});

// Starts argv[0] (a path, run directly) in cwd with the settings of env
// ("NAME=value") and standard input from /dev/null, standard output and
// error into the files out and err; returns the process id.
pid_t start(const std::vector<std::string>& argv, const std::string& cwd,
            const std::vector<std::string>& env,
            const std::string& out = "/dev/null",
            const std::string& err = "/dev/null");

// Opens the named pipe at path for writing once the process pid has opened
// it for reading; -1 when the process ends first or does not open it within
// ten seconds.
int openPipeFor(const std::string& path, pid_t pid);

// The ASAN_OPTIONS setting of the test run, letting a preloaded library
// load ahead of the sanitizer's runtime.
std::string preloadAsanOptions();

// Waits for a process that start() started: its exit status, or 128 + the
// signal that ended it.
int waitFor(pid_t pid);

// The words of DNC_TEST_WRAPPER; empty when the tools run directly.
std::vector<std::string> testWrapper();

// A fresh folder under TMPDIR (or /tmp), or under base where it is not
// empty, removed with its contents.
class TempDir {
 public:
  TempDir();
  explicit TempDir(const std::string& base);
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const {
    return path_ + "/" + name;
  }

 private:
  std::string path_;
};

// /dev/shm where it is a tmpfs that this process may write, else "".
std::string tmpfsFolder();

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& data);
bool exists(const std::string& path);
// Names in the folder, sorted, without "." and "..".
std::vector<std::string> listDir(const std::string& path);

}  // namespace dnc::test

#endif  // DNC_TESTS_E2E_RUN_H_
