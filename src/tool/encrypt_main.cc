// dnc-encrypt NAME [KEY]: encrypts the file NAME into NAME up to its first
// '.' plus ".dnc".

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "dnc/key.h"
#include "dnc/stream.h"
#include "text/bounded_string.h"
#include "tool/file_job.h"
#include "tool/output_name.h"
#include "tool/run_tool.h"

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
int cannotOpen(const std::string& name, const std::string& why) {
  std::printf("Can't Open %s\n", name.c_str());
  std::fflush(stdout);
  error(name + ": " + why);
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
  if (!dnc::outputNameFor(inputName, &outputName)) {
    flushStdout();
    error("output name too long (the most is " +
          std::to_string(dnc::BoundedString::maxLength) + " bytes)");
    return 1;
  }
  std::printf("Output is %s\n", outputName.chars());
  if (!flushStdout()) return 1;

  dnc::FileJob job;
  job.input = inputName.chars();
  job.output = outputName.chars();
  job.readContext = "reading " + job.input;
  job.writeContext = "writing " + job.output;
  job.progressLabel = "dnc-encrypt";
  const dnc::JobResult result =
      dnc::runFileJob(job, [key](dnc::ByteSource& in, dnc::ByteSink& out) {
        return dnc::encodeStream(in, out, key);
      });
  switch (result.failed) {
    case dnc::JobStep::none:
      return 0;
    case dnc::JobStep::openInput:
      return cannotOpen(job.input, result.status.message());
    case dnc::JobStep::sameFile:
      return cannotOpen(job.output,
                        "is the input file itself; the input is left as it "
                        "is");
    case dnc::JobStep::outputExists:
    case dnc::JobStep::createOutput:
      return cannotOpen(job.output, result.status.message());
    case dnc::JobStep::transform:
      error(result.status.toString());
      return 1;
    case dnc::JobStep::commit:
      error(job.writeContext + ": " + result.status.message());
      return 1;
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  return dnc::runTool("dnc-encrypt", [&] { return run(argc, argv); });
}
