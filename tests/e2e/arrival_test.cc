// End-to-end tests of input that arrives in bursts, from a pipe or a
// terminal: what has arrived comes out before the writer goes on, and one
// end of input (one Ctrl-D on a terminal) ends every mode.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/run.h"

namespace dnc::test {
namespace {

const std::string decrypter = DNC_DECRYPT_PATH;
const std::string filter = DNC_FILTER_PATH;

// A tool whose standard input is a pipe or a terminal that the test writes,
// and whose standard output is a pipe that the test reads.
class Child {
 public:
  Child(const std::vector<std::string>& args, bool terminal) {
    int in[2] = {-1, -1}, out[2];
    if (terminal) {
      in[1] = posix_openpt(O_RDWR | O_NOCTTY);
      if (in[1] < 0 || grantpt(in[1]) != 0 || unlockpt(in[1]) != 0) return;
      in[0] = open(ptsname(in[1]), O_RDWR | O_NOCTTY);
      termios mode;
      // Lines as typed, and no echo to read back from the terminal.
      if (in[0] < 0 || tcgetattr(in[0], &mode) != 0) return;
      mode.c_lflag &= ~tcflag_t(ECHO);
      tcsetattr(in[0], TCSANOW, &mode);
    } else if (pipe(in) != 0) {
      return;
    }
    if (pipe(out) != 0) return;
    std::vector<std::string> argv = testWrapper();
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
      std::vector<char*> words;
      for (const std::string& a : argv) words.push_back(const_cast<char*>(a.c_str()));
      words.push_back(nullptr);
      execvp(words[0], words.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Child() {
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Closes a pipe, or types one Ctrl-D on a terminal, which keeps it open.
  void endInput(bool terminal) {
    if (terminal) {
      write("\x04");
    } else {
      close(in_);
      in_ = -1;
    }
  }

  bool started() const { return pid_ > 0 && in_ >= 0 && out_ >= 0; }
  void write(const std::string& data) {
    ASSERT_EQ(::write(in_, data.data(), data.size()), ssize_t(data.size()));
  }

  // Reads standard output until it holds at least size bytes or ends, for
  // half a minute at most without a byte; false where it ends first.
  bool readUntil(size_t size) {
    while (out.size() < size) {
      pollfd ready{out_, POLLIN, 0};
      if (poll(&ready, 1, 30000) != 1) return false;
      char buffer[65536];
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) return false;
      out.append(buffer, size_t(n));
    }
    return true;
  }
  // Reads standard output to its end and gives the exit status; -1 where
  // the output does not end within half a minute of its last byte.
  int finish() {
    while (readUntil(out.size() + 1)) {
    }
    pollfd ready{out_, POLLIN, 0};
    if (poll(&ready, 1, 0) != 1) return -1;  // still open: the tool waits
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string out;

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

// Lines of text that encrypt to lines of their own cipher text.
std::string sampleLines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += "line " + std::to_string(i) + " of the text that arrives\n";
  }
  return text;
}

std::string encrypted(const std::string& text) {
  TempDir dir;
  RunOptions options;
  options.stdinData = text;
  const RunResult r = runTool(filter, {"-k", "77"}, dir.path(), options);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// The writer sends the first part, waits until the tool has written what
// that part gives, then sends the rest and ends the input once: a pipe is
// closed, a terminal gets one Ctrl-D at a line start. Before, the output
// waited for a MiB of input, and on a terminal some modes read on after
// the first end.
TEST(Arrival, OutputComesBeforeTheWriterGoesOnAndOneEndEndsIt) {
  const std::string text = sampleLines(300);
  const std::string cipher = encrypted(text);
  // A terminal gives a line only at its end, or where Ctrl-D is typed in
  // it (then the next Ctrl-D ends the input): the cipher text is typed
  // with a line end after its short last line, which a reader takes.
  const std::string typed = cipher + "\n";
  const std::string none;
  // Whole lines of cipher text, and of text.
  const size_t cipherPart = cipher.find('\n', cipher.size() / 3) + 1;
  const size_t textPart = text.find('\n', 3000) + 1;
  const struct {
    std::vector<std::string> args;
    const std::string& input;
    size_t firstPart;
    const std::string& expected;
    size_t expectedFirst;  // at least this much of it before the rest
  } cases[] = {
      {{filter, "-d"}, typed, cipherPart, text, 2000},
      {{decrypter, "-"}, typed, cipherPart, text, 2000},
      {{filter, "-k", "77"}, text, textPart, cipher, 6000},
      {{filter, "--check"}, typed, cipherPart, none, 0},
  };
  for (const bool terminal : {false, true}) {
    for (const auto& c : cases) {
      const std::string what = c.args[0] + " " + c.args[1] +
                               (terminal ? " on a terminal" : " from a pipe");
      Child child(c.args, terminal);
      ASSERT_TRUE(child.started()) << what;
      child.write(c.input.substr(0, c.firstPart));
      EXPECT_TRUE(child.readUntil(c.expectedFirst)) << what;
      EXPECT_EQ(c.expected.compare(0, child.out.size(), child.out), 0) << what;
      child.write(c.input.substr(c.firstPart));
      child.endInput(terminal);
      EXPECT_EQ(child.finish(), 0) << what;
      EXPECT_TRUE(child.out == c.expected) << what;
    }
  }
}

}  // namespace
}  // namespace dnc::test
