// dnc-decrypt [options] INPUT: decrypts the .dnc cipher text INPUT.

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "dnc/decoder.h"
#include "dnc/key.h"
#include "tool/file_job.h"
#include "tool/run_tool.h"

#ifndef DNC_VERSION
#define DNC_VERSION "unknown"
#endif

namespace {

const char usageText[] =
    "Usage: dnc-decrypt [OPTION]... INPUT\n"
    "Decrypt the .dnc cipher text INPUT and write the text.\n"
    "\n"
    "SYNOPSIS\n"
    "  dnc-decrypt [-k KEY] [-o FILE [-f]] [--keep-padding] INPUT\n"
    "  dnc-decrypt --salvage [--fill BYTE] [-k KEY] [-o FILE [-f]] INPUT\n"
    "  dnc-decrypt --check [-k KEY] INPUT\n"
    "  dnc-decrypt -h | --help | --version\n"
    "\n"
    "DESCRIPTION\n"
    "  Reads INPUT (standard input when INPUT is -), checks that it is a\n"
    "  well-formed cipher text and writes its text to standard output.\n"
    "  Without -k the key is found from the file itself: every file that\n"
    "  dnc-encrypt writes gives its key, and so does a file from another\n"
    "  encoder, whatever its key. The first fault in the file ends the\n"
    "  run with its line, column and token number; text written to standard\n"
    "  output before it stands.\n"
    "\n"
    "  The last block of a cipher text is padded with up to two spaces, and\n"
    "  the text's length is not recorded: by default the spaces that can\n"
    "  only be padding (at most two, at the very end) are dropped, so a text\n"
    "  that itself ends in spaces may lose up to two of them.\n"
    "\n"
    "OPTIONS\n"
    "  -o, --output FILE   write the text to FILE instead (- is standard\n"
    "                      output). FILE appears only when complete; after\n"
    "                      a failure nothing is left under it.\n"
    "  -f, --force         replace FILE if it exists (never the input)\n"
    "  -k, --key KEY       decrypt with KEY, read as dnc-encrypt reads it\n"
    "                      (0x1f hex, 017 octal, -1 for all 32 bits set)\n"
    "      --check         verify the whole file and write no text\n"
    "      --keep-padding  write the padding spaces too\n"
    "      --salvage       decode a damaged file whole: every fault is\n"
    "                      reported and its text filled, the rest kept in\n"
    "                      its place; FILE is written, and the status is 1\n"
    "                      when there was a fault\n"
    "      --fill BYTE     fill with BYTE (one character, or a number such\n"
    "                      as 0x00) instead of '?'\n"
    "  -h, --help          print this help and exit\n"
    "      --version       print the version and exit\n"
    "\n"
    "EXIT STATUS\n"
    "  0  the text was written, or with --check the file is well-formed\n"
    "  1  a fault in the file, a wrong key, or a read or write failure\n"
    "  2  a wrong option or a missing INPUT\n";

void error(const std::string& message) {
  std::fprintf(stderr, "dnc-decrypt: error: %s\n", message.c_str());
}

// Returns 0 when everything printed on standard output reached it, else 1
// with the reason on standard error.
int flushStdout() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  error(std::string("writing standard output: ") + std::strerror(errno));
  return 1;
}

int usageError(const std::string& message) {
  std::fprintf(stderr, "dnc-decrypt: %s\n%s", message.c_str(), usageText);
  return 2;
}

struct Options {
  std::string input;
  std::string output;  // empty (no -o) or "-": standard output
  bool force = false;
  bool check = false;
  dnc::DecodeOptions decode;
};

// How an option is named in messages: "-k/--key", or "--check".
std::string optionName(const option* options, int val) {
  for (const option* o = options; o->name != nullptr; ++o) {
    if (o->val == val) {
      return (val < 256 ? std::string("-") + char(val) + "/--" : "--") +
             o->name;
    }
  }
  return "?";
}

enum LongOnly {
  optCheck = 256,
  optKeepPadding,
  optVersion,
  optSalvage,
  optFill
};

// The byte of --fill BYTE: one character, or a number from 0 to 255 as
// strtol reads it with base 0. False for anything else.
bool parseFill(const char* arg, unsigned char* fill) {
  if (arg[0] != '\0' && arg[1] == '\0') {
    *fill = static_cast<unsigned char>(arg[0]);
    return true;
  }
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(arg, &end, 0);
  if (arg[0] == '\0' || *end != '\0' || errno != 0 || value < 0 ||
      value > 255) {
    return false;
  }
  *fill = static_cast<unsigned char>(value);
  return true;
}

// Returns -1 when the run goes on, else the exit status.
int parseArguments(int argc, char** argv, Options* options) {
  static const option longOptions[] = {
      {"output", required_argument, nullptr, 'o'},
      {"force", no_argument, nullptr, 'f'},
      {"key", required_argument, nullptr, 'k'},
      {"check", no_argument, nullptr, optCheck},
      {"keep-padding", no_argument, nullptr, optKeepPadding},
      {"salvage", no_argument, nullptr, optSalvage},
      {"fill", required_argument, nullptr, optFill},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, optVersion},
      {nullptr, 0, nullptr, 0}};
  opterr = 0;
  bool outputGiven = false;
  bool fillGiven = false;
  for (;;) {
    const int c = getopt_long(argc, argv, ":o:fk:h", longOptions, nullptr);
    if (c == -1) break;
    switch (c) {
      case 'o':
        options->output = optarg;
        outputGiven = true;
        break;
      case 'f':
        options->force = true;
        break;
      case 'k':
        options->decode.key = dnc::parseKey(optarg);
        break;
      case optCheck:
        options->check = true;
        break;
      case optKeepPadding:
        options->decode.keepPadding = true;
        break;
      case optSalvage:
        options->decode.salvage = true;
        break;
      case optFill:
        if (!parseFill(optarg, &options->decode.fill)) {
          return usageError(std::string("option --fill needs one byte, not '") +
                            optarg + "'");
        }
        fillGiven = true;
        break;
      case 'h':
        std::fputs(usageText, stdout);
        return flushStdout();
      case optVersion:
        std::printf("dnc-decrypt %s\n", DNC_VERSION);
        return flushStdout();
      case ':':
        return usageError("option " + optionName(longOptions, optopt) +
                          " needs an argument");
      default:
        for (const option* o = longOptions; o->name != nullptr; ++o) {
          if (o->val == optopt && optopt != 0) {
            return usageError("option " + optionName(longOptions, optopt) +
                              " takes no argument");
          }
        }
        if (optopt != 0) {
          return usageError(std::string("unknown option '-") + char(optopt) +
                            "'");
        }
        return usageError("unknown option '" + std::string(argv[optind - 1]) +
                          "'");
    }
  }
  if (optind == argc) return usageError("missing INPUT");
  if (argc - optind > 1) {
    return usageError(std::string("more than one INPUT ('") + argv[optind + 1] +
                      "')");
  }
  if (outputGiven && options->output.empty()) {
    return usageError("option -o/--output needs a file name, not ''");
  }
  if (fillGiven && !options->decode.salvage) {
    return usageError("--fill goes with --salvage");
  }
  if (options->check && outputGiven) {
    return usageError("--check writes no text; -o cannot go with it");
  }
  options->input = argv[optind];
  return -1;
}

int run(const Options& options) {
  const bool fromStdin = options.input == "-";
  const bool toStdout = options.output.empty() || options.output == "-";
  dnc::FileJob job;
  job.input = options.input;
  job.fromStdin = fromStdin;
  job.output = options.output;
  job.toStdout = toStdout;
  job.discardOutput = options.check;
  job.replaceOutput = options.force;
  const std::string inputName = fromStdin ? "standard input" : options.input;
  const std::string outputName = toStdout ? "standard output" : options.output;
  job.readContext = inputName;
  job.writeContext = outputName;
  job.faultContext = inputName;
  job.progressLabel = "dnc-decrypt";
  // With --salvage every fault is told as it is found, and a summary after.
  dnc::DecodeOptions decode = options.decode;
  if (decode.salvage) {
    decode.onFault = [&inputName](const dnc::Status& fault) {
      error(fault.withContext(inputName).toString());
    };
  }
  dnc::SalvageSummary summary;
  const dnc::JobResult result =
      dnc::runFileJob(job, [&](dnc::ByteSource& in, dnc::ByteSink& out) {
        return dnc::decodeStream(in, out, decode, nullptr, &summary);
      });
  if (decode.salvage && summary.faults != 0) {
    auto count = [](uint64_t n, const char* what) {
      return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
    };
    std::fprintf(stderr, "dnc-decrypt: %s: %s; %s and %s filled\n",
                 inputName.c_str(), count(summary.faults, "fault").c_str(),
                 count(summary.linesFilled, "line").c_str(),
                 count(summary.bytesFilled, "byte").c_str());
  }
  switch (result.failed) {
    case dnc::JobStep::none:
      return summary.faults != 0 ? 1 : 0;
    case dnc::JobStep::openInput:
      error(inputName + ": " + result.status.message());
      return 1;
    case dnc::JobStep::sameFile:
      error(outputName + ": is the input file itself; it is left as it is");
      return 1;
    case dnc::JobStep::outputExists:
      error(outputName + ": exists; give -f to replace it");
      return 1;
    case dnc::JobStep::createOutput:
    case dnc::JobStep::commit:
      error(outputName + ": " + result.status.message());
      return 1;
    case dnc::JobStep::transform:
      error(result.status.toString());
      return 1;
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  return dnc::runTool("dnc-decrypt", [&] {
    Options options;
    const int status = parseArguments(argc, argv, &options);
    return status >= 0 ? status : run(options);
  });
}
