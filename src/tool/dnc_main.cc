// dnc [-e | -d | --check | --info] [options] [INPUT]: the filter command,
// which encrypts or decrypts standard input or INPUT to standard output or
// a file.

#include <getopt.h>

#include <cstdio>
#include <optional>
#include <string>

#include "dnc/decoder.h"
#include "dnc/info.h"
#include "key/key_syntax.h"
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
    ", decrypting finds the key from the file\n"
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
  std::string output;  // empty (no -o) or "-": standard output
  bool outputGiven = false;
  bool force = false;
  bool keepPadding = false;
  bool salvage = false;
  std::optional<unsigned char> fill;
  std::optional<uint32_t> key;
};

enum LongOnly {
  optCheck = 256,
  optInfo,
  optKeepPadding,
  optSalvage,
  optFill,
  optVersion
};

// Returns -1 when the run goes on, else the exit status.
int parseArguments(int argc, char** argv, Options* options) {
  static const option longOptions[] = {
      {"encrypt", no_argument, nullptr, 'e'},
      {"decrypt", no_argument, nullptr, 'd'},
      {"check", no_argument, nullptr, optCheck},
      {"info", no_argument, nullptr, optInfo},
      {"key", required_argument, nullptr, 'k'},
      {"output", required_argument, nullptr, 'o'},
      {"force", no_argument, nullptr, 'f'},
      {"keep-padding", no_argument, nullptr, optKeepPadding},
      {"salvage", no_argument, nullptr, optSalvage},
      {"fill", required_argument, nullptr, optFill},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, optVersion},
      {nullptr, 0, nullptr, 0}};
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
    const int c = getopt_long(argc, argv, ":edk:o:fh", longOptions, nullptr);
    if (c == -1) break;
    int status = -1;
    switch (c) {
      case 'e':
        status = setMode(Mode::encrypt);
        break;
      case 'd':
        status = setMode(Mode::decrypt);
        break;
      case optCheck:
        status = setMode(Mode::check);
        break;
      case optInfo:
        status = setMode(Mode::info);
        break;
      case 'k': {
        std::string why;
        options->key = dnc::parseStrictKey(optarg, &why);
        if (!options->key) {
          return messages.usageError("option -k/--key: " + why);
        }
        break;
      }
      case 'o':
        options->output = optarg;
        options->outputGiven = true;
        if (options->output.empty()) {
          return messages.usageError(
              "option -o/--output needs a file name, not ''");
        }
        break;
      case 'f':
        options->force = true;
        break;
      case optKeepPadding:
        options->keepPadding = true;
        break;
      case optSalvage:
        options->salvage = true;
        break;
      case optFill: {
        unsigned char fill = 0;
        if (const std::string why = dnc::readFillOption(optarg, &fill);
            !why.empty()) {
          return messages.usageError(why);
        }
        options->fill = fill;
        break;
      }
      case 'h':
        return messages.printText(helpText);
      case optVersion:
        return messages.printText("dnc " DNC_VERSION "\n");
      default:
        return messages.usageError(dnc::optionError(c, longOptions, argv));
    }
    if (status >= 0) return status;
  }
  if (argc - optind > 1) {
    return messages.usageError(std::string("more than one INPUT ('") +
                               argv[optind + 1] + "')");
  }
  if (optind < argc) options->input = argv[optind];
  const Mode mode = options->mode.value_or(Mode::encrypt);
  options->mode = mode;
  if (options->outputGiven && (mode == Mode::check || mode == Mode::info)) {
    return messages.usageError(std::string(modeOption(mode)) +
                               " writes no file; -o cannot go with it");
  }
  if (options->keepPadding && mode != Mode::decrypt) {
    return messages.usageError("--keep-padding goes with -d/--decrypt only");
  }
  if (options->salvage && mode != Mode::decrypt) {
    return messages.usageError("--salvage goes with -d/--decrypt only");
  }
  if (options->fill && !options->salvage) {
    return messages.usageError("--fill goes with --salvage");
  }
  return -1;
}

// The file job of every mode: its input and output and their names.
dnc::FileJob jobFor(const Options& options, std::string* inputName,
                    std::string* outputName) {
  dnc::FileJob job;
  job.input = options.input;
  job.fromStdin = options.input == "-";
  job.output = options.output;
  job.toStdout = options.output.empty() || options.output == "-";
  job.discardOutput =
      *options.mode == Mode::check || *options.mode == Mode::info;
  job.replaceOutput = options.force;
  *inputName = job.fromStdin ? "standard input" : options.input;
  *outputName = job.toStdout ? "standard output" : options.output;
  job.readContext = *inputName;
  job.writeContext = *outputName;
  job.progressLabel = "dnc";
  return job;
}

int encrypt(const Options& options) {
  std::string inputName, outputName;
  const dnc::FileJob job = jobFor(options, &inputName, &outputName);
  bool endsInSpace = false;
  const dnc::JobResult result = dnc::runFileJob(
      job, dnc::encryptTransform(options.key.value_or(DNC_DEFAULT_KEY),
                                 &endsInSpace));
  const int status = dnc::reportJob(messages, result, inputName, outputName);
  if (status == 0 && endsInSpace) dnc::warnTrailingSpace(messages, inputName);
  return status;
}

int describe(const Options& options) {
  std::string inputName, outputName;
  const dnc::FileJob job = jobFor(options, &inputName, &outputName);
  dnc::DecodeOptions decode;
  decode.key = options.key;
  dnc::CipherInfo info;
  const dnc::JobResult result =
      dnc::runFileJob(job, [&](dnc::ProgressSource& in, dnc::ByteSink&) {
        decode.keySearchProgress = dnc::keySearchStep(in);
        return dnc::describeCipher(in, decode, &info);
      });
  if (!result.ok())
    return dnc::reportJob(messages, result, inputName, outputName);
  for (const std::string& line : dnc::infoLines(info)) messages.outLine(line);
  if (!messages.flushStdout()) return 1;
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
  dnc::DecryptRequest request;
  request.input = options.input;
  request.output = options.output;
  request.force = options.force;
  request.check = *options.mode == Mode::check;
  request.decode.key = options.key;
  request.decode.keepPadding = options.keepPadding;
  request.decode.salvage = options.salvage;
  if (options.fill) request.decode.fill = *options.fill;
  return dnc::runDecrypt(messages, request);
}

}  // namespace

int main(int argc, char** argv) {
  return dnc::runTool("dnc", [&] {
    Options options;
    const int status = parseArguments(argc, argv, &options);
    return status >= 0 ? status : run(options);
  });
}
