// dnc-encrypt NAME [KEY]: encrypts the file NAME into NAME up to its first
// '.' plus ".dnc".

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "dnc/key.h"
#include "dnc/stream.h"
#include "io/fd_stream.h"
#include "io/output_file.h"
#include "io/progress.h"
#include "text/bounded_string.h"

#ifndef DNC_DEFAULT_KEY
#define DNC_DEFAULT_KEY 6172
#endif

namespace {

// The key used when the command line gives none.
constexpr uint32_t defaultKey = DNC_DEFAULT_KEY;

void error(const std::string& message) {
  std::fprintf(stderr, "dnc-encrypt: error: %s\n", message.c_str());
}

// The "Can't Open" message for a file that cannot be opened, with the reason
// on standard error.
int cannotOpen(const char* name, const std::string& why) {
  std::printf("Can't Open %s\n", name);
  std::fflush(stdout);
  error(std::string(name) + ": " + why);
  return 1;
}

bool flushStdout() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  error(std::string("writing standard output: ") + std::strerror(errno));
  return false;
}

int run(int argc, char** argv) {
  dnc::BoundedString inputName(0, 0);
  dnc::BoundedString outputName(0, 0);
  const char* inputArg = argc > 1 ? argv[1] : nullptr;
  inputName.assign(inputArg);
  if (inputName.failed()) {
    if (std::strlen(inputArg) <= dnc::BoundedString::maxLength) {
      error("out of memory");
    } else {
      error("input name too long (the most is " +
            std::to_string(dnc::BoundedString::maxLength) + " bytes)");
    }
    return 1;
  }
  std::printf("Encrypting %s\n", inputName.chars());
  const uint32_t key = argc > 2 ? dnc::parseKey(argv[2]) : defaultKey;
  outputName.assignSpan(inputName, 1, ".");
  outputName.append(".dnc");
  if (outputName.failed()) {
    flushStdout();
    error("output name too long (the most is " +
          std::to_string(dnc::BoundedString::maxLength) + " bytes)");
    return 1;
  }
  std::printf("Output is %s\n", outputName.chars());
  if (!flushStdout()) return 1;

  const std::string input = inputName.chars();
  const std::string output = outputName.chars();
  const int in = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return cannotOpen(input.c_str(), std::strerror(errno));
  if (dnc::namesOpenFile(output, in)) {
    ::close(in);
    return cannotOpen(output.c_str(),
                      "is the input file itself; the input is left as it is");
  }
  std::string why;
  dnc::OutputFile out;
  if (!dnc::replaceable(output, &why) || !out.create(output, &why)) {
    ::close(in);
    return cannotOpen(output.c_str(), why);
  }

  dnc::FdSource source(in);
  dnc::ProgressSource progress(source,
                               dnc::terminalProgress("dnc-encrypt", in));
  dnc::OutputFileSink sink(&out);
  const dnc::Status status = dnc::encodeStream(progress, sink, key);
  progress.finish();
  ::close(in);
  if (!status.ok()) {
    out.abandon();
    switch (status.code()) {
      case dnc::ErrorCode::readFailed:
        error("reading " + input + ": " + source.error());
        break;
      case dnc::ErrorCode::writeFailed:
        error("writing " + output + ": " + sink.error());
        break;
      default:
        error(status.toString());
        break;
    }
    return 1;
  }
  if (!out.commit(&why)) {
    error("writing " + output + ": " + why);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  dnc::installCleanupHandlers();
  dnc::installOutOfMemoryHandler("dnc-encrypt");
  return run(argc, argv);
}
