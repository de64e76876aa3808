// A progress line on a terminal for long runs of the tools.
#ifndef DNC_IO_PROGRESS_H_
#define DNC_IO_PROGRESS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "dnc/stream.h"

namespace dnc {

// A byte count in binary units: "512 B", "1.5 KiB", "12.3 MiB", "2.0 GiB".
std::string formatBytes(uint64_t bytes);

// Whole seconds as "m:ss", or "h:mm:ss" from an hour on.
std::string formatDuration(double seconds);

// The progress line after done bytes in seconds. With a total (not 0) it
// gives the share and, once the rate is known, the time left:
// "12.3 MiB of 100.0 MiB (12%), 4.5 MiB/s, 0:19 left"; without one,
// "12.3 MiB, 4.5 MiB/s".
std::string formatProgress(uint64_t done, uint64_t total, double seconds);

struct ProgressOptions {
  int fd = -1;                    // where the line is drawn; -1 draws nothing
  std::string label;              // put before the line with ": ", unless empty
  uint64_t total = 0;             // bytes expected, 0 when unknown
  double delay = 1.0;             // seconds of work before the line first shows
  double interval = 0.25;         // the least seconds between two drawings
  unsigned width = 0;             // the terminal's columns, 0 when unknown
  std::function<double()> clock;  // monotonic seconds; empty: steady clock
  // When set, every byte that the source counts is added here too, for a
  // line of a whole run drawn elsewhere; it may be shared by several
  // sources on several threads.
  std::atomic<uint64_t>* tally = nullptr;
};

// Whether a run shows its progress line: by the rules below, or always or
// never as the command line says (--progress, --no-progress).
enum class ProgressMode { automatic, always, never };

// Whether standard output is a pipe or a socket: the run is then one stage
// of a pipeline, which leaves the terminal to the stage that writes a file
// or the terminal, so that a pipeline of several tools shows one line.
bool standardOutputIsPipe();

// The options for a tool that reads inputFd (-1 for none): draws on
// standard error, with the total from fstat() when the input is a regular
// file, and the terminal's width. In mode automatic it draws only when
// standard error is a terminal and standard output is not a pipe; always
// draws in any case, never draws nothing.
ProgressOptions terminalProgress(const char* label, int inputFd,
                                 ProgressMode mode = ProgressMode::automatic);

// A line on a terminal that is drawn again in place as a run goes on: the
// line of a ProgressSource, or of a run of many files. While it is shown,
// the handlers of installCleanupHandlers() erase it before a signal ends
// the process. Not safe from several threads at once.
class ProgressLine {
 public:
  // The line on fd (-1: none), each drawing preceded by label and ": "
  // (unless label is empty) and cut to width - 1 columns (unless width is
  // 0).
  ProgressLine(int fd, std::string label, unsigned width);
  ~ProgressLine() { erase(); }

  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Draws text in place of what the line shows, unless the process is a
  // background job of the terminal.
  void draw(const std::string& text);

  // Blanks the line, if it shows anything, and leaves the cursor at its
  // start.
  void erase();

  bool drawsNothing() const { return fd_ < 0; }

 private:
  int fd_;
  std::string label_;
  unsigned width_;
  size_t shown_ = 0;  // columns of the line on the terminal now
};

// A ByteSource that passes reads through unchanged and counts their bytes,
// and draws the progress line from within read(), at most once an interval,
// while the process is not a background job of the terminal. The work is
// one clock reading per read() and, rarely, one write(). Reads at offsets,
// from any thread, count up to the furthest byte read; the line is drawn
// only from the thread that made the source.
class ProgressSource : public ByteSource {
 public:
  ProgressSource(ByteSource& inner, ProgressOptions options);
  ~ProgressSource() override { finish(); }

  ProgressSource(const ProgressSource&) = delete;
  ProgressSource& operator=(const ProgressSource&) = delete;

  Status read(void* data, size_t size, size_t* got) override;
  bool wouldWait() override { return inner_.wouldWait(); }
  bool canReadAt() const override { return inner_.canReadAt(); }
  Status readAt(void* data, size_t size, uint64_t offset, size_t* got) override;

  // Shows what the run does besides reading (a key search), with the
  // fraction of it done, in place of the line and under the same rules: not
  // before the delay, at most once an interval, not in the background.
  void showStep(const std::string& what, double fraction);

  // Erases the line if it is shown, and draws no more. Call it before
  // printing anything else on the line's terminal.
  void finish();

  uint64_t bytesRead() const { return done_ + reachedAt_.load(); }

 private:
  double now() const;
  void drawIfDue();
  void draw(double elapsed);

  ByteSource& inner_;
  ProgressOptions options_;
  ProgressLine line_;
  double start_ = 0;
  double nextDraw_ = 0;
  uint64_t done_ = 0;                   // by read()
  std::atomic<uint64_t> reachedAt_{0};  // the furthest end of a readAt()
  std::thread::id owner_ = std::this_thread::get_id();
  bool finished_ = false;
};

}  // namespace dnc

#endif  // DNC_IO_PROGRESS_H_
