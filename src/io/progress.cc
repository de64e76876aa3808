#include "io/progress.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "io/cleanup.h"
#include "io/fd_stream.h"

namespace dnc {

std::string formatBytes(uint64_t bytes) {
  static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
  char text[32];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%u B", static_cast<unsigned>(bytes));
    return text;
  }
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  // Round first, so that 1023.96 KiB shows as 1.0 MiB, not 1024.0 KiB.
  while (value >= 1023.95 && unit + 1 < sizeof units / sizeof units[0]) {
    value /= 1024;
    ++unit;
  }
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

std::string formatDuration(double seconds) {
  const uint64_t s = seconds > 0 ? static_cast<uint64_t>(seconds + 0.5) : 0;
  char text[48];
  if (s < 3600) {
    std::snprintf(text, sizeof text, "%u:%02u", static_cast<unsigned>(s / 60),
                  static_cast<unsigned>(s % 60));
  } else {
    std::snprintf(text, sizeof text, "%llu:%02u:%02u",
                  static_cast<unsigned long long>(s / 3600),
                  static_cast<unsigned>(s / 60 % 60),
                  static_cast<unsigned>(s % 60));
  }
  return text;
}

std::string formatProgress(uint64_t done, uint64_t total, double seconds) {
  std::string line = formatBytes(done);
  if (total != 0) {
    const uint64_t percent =
        done >= total ? 100 : static_cast<uint64_t>(done * 100.0 / total);
    line += " of " + formatBytes(total) + " (" + std::to_string(percent) + "%)";
  }
  if (seconds <= 0 || done == 0) return line;
  const double rate = done / seconds;
  line += ", " + formatBytes(static_cast<uint64_t>(rate)) + "/s";
  if (total != 0 && done < total) {
    line += ", " + formatDuration((total - done) / rate) + " left";
  }
  return line;
}

bool standardOutputIsPipe() {
  struct stat st;
  return ::fstat(STDOUT_FILENO, &st) == 0 &&
         (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

ProgressOptions terminalProgress(const char* label, int inputFd,
                                 ProgressMode mode) {
  ProgressOptions options;
  options.label = label;
  if (mode == ProgressMode::never) return options;
  if (mode == ProgressMode::automatic &&
      (!::isatty(STDERR_FILENO) || standardOutputIsPipe())) {
    return options;
  }
  options.fd = STDERR_FILENO;
  struct stat st;
  if (inputFd >= 0 && ::fstat(inputFd, &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_size > 0) {
    options.total = static_cast<uint64_t>(st.st_size);
  }
  struct winsize size;
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0) {
    options.width = size.ws_col;
  }
  return options;
}

namespace {

// A progress line is not worth an error: a failed write is let be.
void show(int fd, const std::string& text) {
  (void)writeAll(fd, text.data(), text.size());
}

}  // namespace

ProgressLine::ProgressLine(int fd, std::string label, unsigned width)
    : fd_(fd), label_(std::move(label)), width_(width) {}

void ProgressLine::draw(const std::string& text) {
  if (fd_ < 0) return;
  // A job in the background keeps off the terminal that the user types on.
  const pid_t foreground = ::tcgetpgrp(fd_);
  if (foreground != -1 && foreground != ::getpgrp()) return;
  std::string line = "\r";
  if (!label_.empty()) line += label_ + ": ";
  line += text;
  // A line that wraps could not be redrawn in place.
  if (width_ > 1 && line.size() > width_) line.resize(width_);
  const size_t columns = line.size() - 1;
  if (columns < shown_) line.append(shown_ - columns, ' ');
  // A signal during the drawing erases what may be shown either way.
  setLineToErase(fd_, std::max(columns, shown_));
  show(fd_, line);
  shown_ = columns;
  setLineToErase(fd_, shown_);
}

void ProgressLine::erase() {
  if (shown_ == 0) return;
  std::string blank(shown_ + 2, ' ');
  blank.front() = blank.back() = '\r';
  show(fd_, blank);
  shown_ = 0;
  clearLineToErase();
}

ProgressSource::ProgressSource(ByteSource& inner, ProgressOptions options)
    : inner_(inner),
      options_(std::move(options)),
      line_(options_.fd, options_.label, options_.width) {
  if (options_.fd < 0) {
    finished_ = true;
    return;
  }
  start_ = now();
  nextDraw_ = start_ + options_.delay;
}

double ProgressSource::now() const {
  if (options_.clock) return options_.clock();
  return std::chrono::duration<double>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

Status ProgressSource::read(void* data, size_t size, size_t* got) {
  Status status = inner_.read(data, size, got);
  done_ += *got;
  if (options_.tally != nullptr) *options_.tally += *got;
  drawIfDue();
  return status;
}

Status ProgressSource::readAt(void* data, size_t size, uint64_t offset,
                              size_t* got) {
  Status status = inner_.readAt(data, size, offset, got);
  const uint64_t end = offset + *got;
  uint64_t reached = reachedAt_.load();
  while (end > reached && !reachedAt_.compare_exchange_weak(reached, end)) {
  }
  if (end > reached && options_.tally != nullptr) {
    *options_.tally += end - reached;
  }
  if (std::this_thread::get_id() == owner_) drawIfDue();
  return status;
}

void ProgressSource::drawIfDue() {
  if (finished_) return;
  const double t = now();
  if (t >= nextDraw_) {
    draw(t - start_);
    nextDraw_ = t + options_.interval;
  }
}

void ProgressSource::showStep(const std::string& what, double fraction) {
  if (finished_) return;
  const double t = now();
  if (t < nextDraw_) return;
  const int percent = fraction <= 0   ? 0
                      : fraction >= 1 ? 100
                                      : static_cast<int>(fraction * 100);
  line_.draw(what + " (" + std::to_string(percent) + "%)");
  nextDraw_ = t + options_.interval;
}

void ProgressSource::draw(double elapsed) {
  line_.draw(formatProgress(bytesRead(), options_.total, elapsed));
}

void ProgressSource::finish() {
  if (finished_) return;
  finished_ = true;
  line_.erase();
}

}  // namespace dnc
