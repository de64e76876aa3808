#include "tool/messages.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "text/escape.h"

namespace dnc {

void Transcript::add(bool toStderr, std::string text) {
  entries_.push_back(Entry{toStderr, std::move(text)});
}

bool Transcript::hasOutput() const {
  for (const Entry& e : entries_) {
    if (!e.toStderr) return true;
  }
  return false;
}

void Transcript::print() const {
  for (const Entry& e : entries_) {
    if (e.toStderr) {
      std::fflush(stdout);
      std::fwrite(e.text.data(), 1, e.text.size(), stderr);
    } else {
      std::fwrite(e.text.data(), 1, e.text.size(), stdout);
    }
  }
}

void Messages::say(const char* kind, const std::string& message) const {
  std::string line =
      std::string(tool_) + ": " + kind + escapeControls(message) + "\n";
  if (transcript_ != nullptr) {
    transcript_->add(true, std::move(line));
    return;
  }
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void Messages::error(const std::string& message) const {
  say("error: ", message);
}

void Messages::warning(const std::string& message) const {
  say("warning: ", message);
}

void Messages::note(const std::string& message) const { say("", message); }

int Messages::usageError(const std::string& message) const {
  say("", message);
  std::fprintf(stderr, "Try '%s --help'.\n", tool_);
  return 2;
}

void Messages::outLine(const std::string& line) const {
  static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  std::string shown = (terminal ? escapeControls(line) : line) + "\n";
  if (transcript_ != nullptr) {
    transcript_->add(false, std::move(shown));
    return;
  }
  std::fwrite(shown.data(), 1, shown.size(), stdout);
}

int Messages::printText(const std::string& text) const {
  std::fwrite(text.data(), 1, text.size(), stdout);
  return flushStdout() ? 0 : 1;
}

bool Messages::flushStdout() const {
  if (transcript_ != nullptr) return true;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  error(std::string("writing standard output: ") + std::strerror(errno));
  return false;
}

}  // namespace dnc
