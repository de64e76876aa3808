// dnc [-e | -d | --check | --info] [options] [INPUT]: the filter command,
// which encrypts or decrypts standard input or INPUT to standard output or
// a file.

#include <getopt.h>

#include <optional>
#include <string>
#include <vector>

#include "dnc/decoder.h"
#include "dnc/info.h"
#include "tool/file_job.h"
#include "tool/info_lines.h"
#include "tool/jobs.h"
#include "tool/messages.h"
#include "tool/options.h"
#include "tool/run_tool.h"

#ifndef DNC_DEFAULT_KEY
#define DNC_DEFAULT_KEY 6172
#endif
#ifndef DNC_VERSION
#define DNC_VERSION "unknown"
#endif
#define DNC_TEXT_OF(x) #x
#define DNC_TEXT(x) DNC_TEXT_OF(x)

namespace {

const char helpText[] =
    "Usage: dnc [-e] [-k KEY] [-o FILE [-f]] [INPUT]\n"
    "       dnc -d [-k KEY] [-o FILE [-f]] [--keep-padding] [INPUT]\n"
    "       dnc -d --salvage [--fill BYTE] [-k KEY] [-o FILE [-f]] [INPUT]\n"
    "       dnc --check [-k KEY] [INPUT]\n"
    "       dnc --info [-k KEY] [INPUT]\n"
    "       dnc -h | --help | --version\n"
    "Encrypt a text into .dnc cipher text, or decrypt one, as a filter: from\n"
    "INPUT or standard input (when INPUT is absent or -) to standard output\n"
    "or FILE.\n"
    "\n"
    "Modes:\n"
    "  -e, --encrypt       encrypt (the default): the bytes that dnc-encrypt\n"
    "                      writes for the same text and key\n"
    "  -d, --decrypt       decrypt, as dnc-decrypt does\n"
    "      --check         read and check the whole cipher text, write\n"
    "                      nothing: its form and key, not its content (the\n"
    "                      format has no checksum)\n"
    "      --info          describe a cipher text: marker, key, line ends,\n"
    "                      tokens, text length, and whether it is well formed\n"
    "\n"
    "Options:\n"
    "  -k, --key KEY       the key: 0x1f hexadecimal, 017 octal, decimal, from\n"
    "                      -2147483648 to 4294967295 (a negative number gives\n"
    "                      its two's-complement bits); encrypting without -k\n"
    "                      uses " DNC_TEXT(DNC_DEFAULT_KEY)
    ", decrypting finds the key from the file;\n"
    "                      from 2^31 up, decrypting also takes KEY clamped to\n"
    "                      2147483647, as dnc-encrypt reads it, when that is\n"
    "                      the file's key\n"
    "  -o, --output FILE   write FILE instead of standard output; it appears\n"
    "                      only when complete\n"
    "  -f, --force         let -o replace an existing FILE (never the input)\n"
    "      --keep-padding  with -d: keep the up to two spaces at the end that\n"
    "                      may be padding, which are dropped by default\n"
    "      --salvage       with -d: decode a damaged file whole: every fault\n"
    "                      is reported and its text filled, the rest kept in\n"
    "                      place; the status is 1 when there was a fault\n"
    "      --fill BYTE     with --salvage: fill with BYTE (one character, or\n"
    "                      a number such as 0x00) instead of '?'\n"
    "  -h, --help          print this help and exit\n"
    "      --version       print the version and exit\n"
    "  --                  end of options: the next argument is INPUT\n"
    "\n"
    "Exit status: 0 on success (with --check and --info: a well-formed\n"
    "cipher text), 1 for a fault, a wrong key or a failed read or write,\n"
    "2 for a wrong command line.\n"
    "\n"
    "Examples:\n"
    "  dnc -k 77 < notes.txt > notes.dnc\n"
    "  dnc -d notes.dnc | less\n"
    "  dnc < notes.txt | dnc -d | cmp - notes.txt\n"
    "\n"
    "The format protects nothing: the key can be recovered from any file.\n"
    "dnc-encrypt NAME [KEY] is the format's own command, which names its\n"
    "output after NAME.\n";

const dnc::Messages messages("dnc");

enum class Mode { encrypt, decrypt, check, info };

const char* modeOption(Mode mode) {
  switch (mode) {
    case Mode::encrypt:
      return "-e/--encrypt";
    case Mode::decrypt:
      return "-d/--decrypt";
    case Mode::check:
      return "--check";
    case Mode::info:
      return "--info";
  }
  return "";
}

struct Options {
  std::optional<Mode> mode;
  std::string input = "-";
  dnc::JobOptions job;
};

enum ToolOption { optInfo = dnc::firstToolOption, optVersion };

// The usage error of options that cannot go together, or of the mode's
// options that do not go with it: -1 when there is none, else the exit
// status.
int checkCombination(const Options& options) {
  const Mode mode = *options.mode;
  const dnc::JobOptions& job = options.job;
  if (job.outputGiven && (mode == Mode::check || mode == Mode::info)) {
    return messages.usageError(std::string(modeOption(mode)) +
                               " writes no file; -o cannot go with it");
  }
  if (job.decode.keepPadding && mode != Mode::decrypt) {
    return messages.usageError("--keep-padding goes with -d/--decrypt only");
  }
  if (job.decode.salvage && mode != Mode::decrypt) {
    return messages.usageError("--salvage goes with -d/--decrypt only");
  }
  if (const std::string why = dnc::jobOptionsError(job); !why.empty()) {
    return messages.usageError(why);
  }
  return -1;
}

// Returns -1 when the run goes on, else the exit status.
int parseArguments(int argc, char** argv, Options* options) {
  static const std::vector<option> longOptions = dnc::longOptionsWith({
      {"encrypt", no_argument, nullptr, 'e'},
      {"decrypt", no_argument, nullptr, 'd'},
      {"info", no_argument, nullptr, optInfo},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, optVersion},
  });
  opterr = 0;
  auto setMode = [options](Mode mode) {
    if (options->mode && *options->mode != mode) {
      return messages.usageError(std::string(modeOption(*options->mode)) +
                                 " and " + modeOption(mode) +
                                 " cannot go together");
    }
    options->mode = mode;
    return -1;
  };
  for (;;) {
    const int c =
        getopt_long(argc, argv, ":edk:o:fh", longOptions.data(), nullptr);
    if (c == -1) break;
    int status = -1;
    switch (c) {
      case 'e':
        status = setMode(Mode::encrypt);
        break;
      case 'd':
        status = setMode(Mode::decrypt);
        break;
      case optInfo:
        status = setMode(Mode::info);
        break;
      case 'h':
        return messages.printText(helpText);
      case optVersion:
        return messages.printText("dnc " DNC_VERSION "\n");
      default:
        if (!dnc::isJobOption(c)) {
          return messages.usageError(
              dnc::optionError(c, longOptions.data(), argv));
        }
        if (const std::string why =
                dnc::readJobOption(c, optarg, &options->job);
            !why.empty()) {
          return messages.usageError(why);
        }
        if (c == dnc::optCheck) status = setMode(Mode::check);
        // An empty FILE is told at once, before the options after it.
        if (c == 'o' && options->job.output.empty()) {
          return messages.usageError(dnc::jobOptionsError(options->job));
        }
    }
    if (status >= 0) return status;
  }
  if (argc - optind > 1) {
    return messages.usageError(std::string("more than one INPUT ('") +
                               argv[optind + 1] + "')");
  }
  if (optind < argc) options->input = argv[optind];
  options->mode = options->mode.value_or(Mode::encrypt);
  return checkCombination(*options);
}

int encrypt(const Options& options) {
  dnc::FileJob job = dnc::fileJobFor("dnc", dnc::JobMode::encrypt,
                                     options.input, options.job.output);
  job.replaceOutput = options.job.force;
  dnc::TextEnd end;
  const dnc::JobResult result = dnc::runFileJob(
      job, dnc::encryptTransform(
               options.job.decode.key.value_or(DNC_DEFAULT_KEY), &end));
  const int status = dnc::reportJob(messages, job, result);
  if (status == 0 && end.endsInSpace())
    dnc::warnTrailingSpace(messages, job.inputName, end);
  return status;
}

int describe(const Options& options) {
  const dnc::FileJob job =
      dnc::fileJobFor("dnc", dnc::JobMode::info, options.input, "");
  dnc::DecodeOptions decode;
  decode.key = options.job.decode.key;
  decode.alternateKey = options.job.decode.alternateKey;
  dnc::CipherInfo info;
  const dnc::JobResult result =
      dnc::runFileJob(job, [&](dnc::ProgressSource& in, dnc::ByteSink&) {
        decode.keySearchProgress = dnc::keySearchStep(in);
        return dnc::describeCipher(in, decode, &info);
      });
  if (!result.ok()) return dnc::reportJob(messages, job, result);
  for (const std::string& line : dnc::infoLines(info)) messages.outLine(line);
  if (!messages.flushStdout()) return 1;
  // After a wrong key the key described is the file's, not one that was used.
  const bool wrongKey = info.fault.code() == dnc::ErrorCode::wrongKey;
  dnc::noteKeyReading(messages, options.job,
                      wrongKey ? 0 : info.key.value_or(0), wrongKey);
  return info.fault.ok() ? 0 : 1;
}

int run(const Options& options) {
  switch (*options.mode) {
    case Mode::encrypt:
      return encrypt(options);
    case Mode::info:
      return describe(options);
    case Mode::decrypt:
    case Mode::check:
      break;
  }
  return dnc::runDecrypt(messages, options.input, options.job);
}

}  // namespace

int main(int argc, char** argv) {
  return dnc::runTool("dnc", [&] {
    Options options;
    const int status = parseArguments(argc, argv, &options);
    return status >= 0 ? status : run(options);
  });
}
