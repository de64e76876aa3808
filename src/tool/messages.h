// How every tool speaks: errors, warnings and notes on standard error with
// the tool's name, usage errors in the GNU way, and lines on standard
// output, all with control bytes shown escaped where a terminal would act on
// them.
#ifndef DNC_TOOL_MESSAGES_H_
#define DNC_TOOL_MESSAGES_H_

#include <string>
#include <vector>

namespace dnc {

// Lines that a Messages object keeps instead of printing them, so that the
// lines of jobs that run at once can be printed later, each job's together.
class Transcript {
 public:
  // Keeps text (whole lines) for standard error or standard output.
  void add(bool toStderr, std::string text);

  // Whether any of the lines goes to standard output.
  bool hasOutput() const;

  // Prints the lines in the order they were said, each where it goes, as
  // Messages would have printed them.
  void print() const;

 private:
  struct Entry {
    bool toStderr;
    std::string text;
  };
  std::vector<Entry> entries_;
};

class Messages {
 public:
  // Prints on standard output and error, or, with a transcript, keeps the
  // lines there (but those of usageError() and printText(), which are
  // printed). REQUIRES: tool and transcript outlive the object.
  explicit Messages(const char* tool, Transcript* transcript = nullptr)
      : tool_(tool), transcript_(transcript) {}

  const char* tool() const { return tool_; }

  // "TOOL: error: MESSAGE", "TOOL: warning: MESSAGE" and "TOOL: MESSAGE" on
  // standard error, control bytes escaped. Standard output is flushed first,
  // so that the two keep their order on one terminal.
  void error(const std::string& message) const;
  void warning(const std::string& message) const;
  void note(const std::string& message) const;

  // "TOOL: MESSAGE" and "Try 'TOOL --help'." on standard error; returns 2,
  // the status of a usage error.
  int usageError(const std::string& message) const;

  // Prints line and a line feed on standard output: as it is, unless
  // standard output is a terminal, where control bytes are escaped.
  void outLine(const std::string& line) const;

  // Flushes standard output: true when everything printed reached it, else
  // false with the reason as an error. With a transcript, true: the lines
  // are printed later.
  bool flushStdout() const;

  // Prints text on standard output, as for --help and --version, and
  // returns the exit status: 0, or 1 when it did not reach standard output.
  int printText(const std::string& text) const;

 private:
  void say(const char* kind, const std::string& message) const;

  const char* tool_;
  Transcript* transcript_;
};

}  // namespace dnc

#endif  // DNC_TOOL_MESSAGES_H_
