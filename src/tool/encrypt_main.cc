// dnc-encrypt NAME [KEY]: encrypts the file NAME into the file beside it
// named up to the first '.' of its own name, plus ".dnc".

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dnc/key.h"
#include "text/bounded_string.h"
#include "tool/file_job.h"
#include "tool/jobs.h"
#include "tool/key_notes.h"
#include "tool/key_syntax.h"
#include "tool/messages.h"
#include "tool/output_name.h"
#include "tool/run_tool.h"

#ifndef DNC_DEFAULT_KEY
#define DNC_DEFAULT_KEY 6172
#endif

namespace {

// The key used when the command line gives none.
constexpr uint32_t defaultKey = DNC_DEFAULT_KEY;

const dnc::Messages messages("dnc-encrypt");

// Whether a name that cannot be opened was likely meant as something else:
// no name at all, or an option such as --help.
bool looksLikeUsage(int argc, const std::string& name) {
  return argc < 2 || name.empty() || name[0] == '-';
}

// Whether KEY, which does not read as a number alone, names a file that
// exists: the shell's expansion of a pattern such as *.txt into several
// names, the second of which would be taken for the key.
bool keyNamesAFile(const char* key) {
  const dnc::KeyReading reading = dnc::readKey(key);
  if (reading.hasDigits && reading.end == std::strlen(key)) return false;
  struct stat st;
  return ::lstat(key, &st) == 0;
}

// Runs the file job and says how it went; usageLikely says whether an
// input that cannot be opened was likely meant as something else.
int encrypt(const dnc::FileJob& job, uint32_t key, bool usageLikely) {
  dnc::TextEnd end;
  const dnc::JobResult result =
      dnc::runFileJob(job, dnc::encryptTransform(key, &end));
  if (result.replacedOlder) messages.note("replacing the older " + job.output);
  const int status = dnc::reportJob(messages, job, result);
  if (status == 0 && end.endsInSpace()) {
    dnc::warnTrailingSpace(messages, job.input, end);
  }
  if (result.failed == dnc::JobStep::openInput && usageLikely) {
    std::fputs(
        "usage: dnc-encrypt NAME [KEY] (to read standard input or choose the "
        "output, use dnc; see 'dnc --help')\n",
        stderr);
  }
  return status;
}

int run(int argc, char** argv) {
  if (argc > 2 && keyNamesAFile(argv[2])) {
    messages.error(std::string("KEY '") + argv[2] +
                   "' is a file, not a key: dnc-encrypt encrypts one file "
                   "(did a pattern such as *.txt give it several?); to "
                   "encrypt several, each into FILE.dnc beside it, use dnc "
                   "FILE...");
    return 1;
  }
  dnc::BoundedString inputName(0, 0);
  dnc::BoundedString outputName(0, 0);
  const char* inputArg = argc > 1 ? argv[1] : nullptr;
  inputName.assign(inputArg);
  if (inputName.failed()) {
    if (std::strlen(inputArg) <= dnc::BoundedString::maxLength) {
      messages.error("out of memory");
    } else {
      messages.error("input name too long (the most is " +
                     std::to_string(dnc::BoundedString::maxLength) + " bytes)");
    }
    return 1;
  }
  messages.outLine(std::string("Encrypting ") + inputName.chars());
  const uint32_t key = argc > 2 ? dnc::parseKey(argv[2]) : defaultKey;
  if (!dnc::outputNameFor(inputName, &outputName)) {
    messages.flushStdout();
    messages.error("output name too long (the most is " +
                   std::to_string(dnc::BoundedString::maxLength) + " bytes)");
    return 1;
  }
  messages.outLine(std::string("Output is ") + outputName.chars());
  if (!messages.flushStdout()) return 1;
  if (argc > 2) {
    const std::vector<std::string> extra(argv + 3, argv + argc);
    for (const std::string& warning : dnc::encryptKeyWarnings(argv[2], extra)) {
      messages.warning(warning);
    }
  }
  return encrypt(dnc::fileJobFor("dnc-encrypt", dnc::JobMode::encryptFile,
                                 inputName.chars(), outputName.chars()),
                 key, looksLikeUsage(argc, inputName.chars()));
}

}  // namespace

int main(int argc, char** argv) {
  return dnc::runTool("dnc-encrypt", [&] { return run(argc, argv); });
}
