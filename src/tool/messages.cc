#include "tool/messages.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "text/escape.h"

namespace dnc {

void Messages::say(const char* kind, const std::string& message) const {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s%s\n", tool_, kind,
               escapeControls(message).c_str());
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

std::string Messages::salvageHint() const {
  // dnc salvages in its decrypting mode; the others are one-mode tools.
  const std::string command =
      std::strcmp(tool_, "dnc") == 0 ? "dnc -d" : tool_;
  return " (" + command + " --salvage may recover the text)";
}

std::string Messages::faultText(const Status& fault) const {
  return fault.toString() + (fault.salvageable() ? salvageHint() : "");
}

void Messages::outLine(const std::string& line) const {
  static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  const std::string shown = terminal ? escapeControls(line) : line;
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  std::fputc('\n', stdout);
}

int Messages::printText(const std::string& text) const {
  std::fwrite(text.data(), 1, text.size(), stdout);
  return flushStdout() ? 0 : 1;
}

bool Messages::flushStdout() const {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  error(std::string("writing standard output: ") + std::strerror(errno));
  return false;
}

}  // namespace dnc
