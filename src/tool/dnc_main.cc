// dnc [-e | -d | --check | --info] [options] [INPUT]: the filter command,
// which encrypts or decrypts standard input or INPUT to standard output or
// a file; with several INPUTs or -r, each file into one beside it.

#include <getopt.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tool/batch.h"
#include "tool/file_job.h"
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
    "       dnc -d --salvage [--fill BYTE] [--max-faults N] [-k KEY]\n"
    "              [-o FILE [-f]] [INPUT]\n"
    "       dnc --check [-k KEY] [INPUT]\n"
    "       dnc --info [-k KEY] [INPUT]\n"
    "       dnc [-e | -d | --check | --info] [-r] [--suffix SUF] [-f] [OPTION]...\n"
    "           FILE... (several files, or -r)\n"
    "       dnc -h | --help | --version\n"
    "Encrypt a text into .dnc cipher text, or decrypt one, as a filter: from\n"
    "INPUT or standard input (when INPUT is absent or -) to standard output\n"
    "or FILE. With several FILEs, or -r, work file by file: encrypting FILE\n"
    "writes FILE.dnc beside it, decrypting FILE.dnc writes FILE, --check and\n"
    "--info tell of each file by name.\n"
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
    "  -f, --force         let -o, or the files of several FILEs, replace an\n"
    "                      existing file (never an input)\n"
    "      --keep-padding  with -d: keep the up to two spaces at the end that\n"
    "                      may be padding, which are dropped by default\n"
    "      --salvage       with -d: decode a damaged file whole: every fault\n"
    "                      is reported and its text filled, the rest kept in\n"
    "                      place, and what transport does to a file (lines\n"
    "                      re-wrapped, spaces stripped, upper-case digits,\n"
    "                      other line ends) repaired; the status is 1 when\n"
    "                      there was a fault\n"
    "      --fill BYTE     with --salvage: fill with BYTE (one character, or\n"
    "                      a number such as 0x00) instead of '?'\n"
    "      --max-faults N  with --salvage: report at most N faults (runs of\n"
    "                      like faults are one report), then count the rest\n"
    "                      in the summary only; 0 reports all (default 1000)\n"
    "  -r, --recursive     work on the files in the folders named, and in\n"
    "                      their folders; symbolic links met there are not\n"
    "                      followed\n"
    "      --suffix SUF    with several FILEs or -r: the suffix SUF instead\n"
    "                      of .dnc\n"
    "      --progress      show the progress line on standard error even\n"
    "                      where it is not shown by default (standard error\n"
    "                      not a terminal, standard output a pipe)\n"
    "      --no-progress   never show it\n"
    "  -h, --help          print this help and exit\n"
    "      --version       print the version and exit\n"
    "  --                  end of options: the next argument is INPUT\n"
    "\n"
    "Exit status: 0 on success (with --check and --info: a well-formed\n"
    "cipher text; with several FILEs, every file), 1 for a fault, a wrong\n"
    "key or a failed read or write, 2 for a wrong command line.\n"
    "\n"
    "Examples:\n"
    "  dnc -k 77 < notes.txt > notes.dnc\n"
    "  dnc -d notes.dnc | less\n"
    "  dnc < notes.txt | dnc -d | cmp - notes.txt\n"
    "  dnc -r letters/             (writes letters/*.dnc; the texts stay)\n"
    "  dnc -d -r letters/          (writes the texts back, with -f over them)\n"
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
  std::vector<std::string> inputs;
  bool recursive = false;
  std::optional<std::string> suffix;
  dnc::JobOptions job;

  // Several INPUTs, or -r: each file into its own output.
  bool batch() const { return inputs.size() > 1 || recursive; }
  std::string input() const { return inputs.empty() ? "-" : inputs[0]; }
};

enum ToolOption {
  optInfo = dnc::firstToolOption,
  optVersion,
  optSuffix,
  optProgress,
  optNoProgress,
};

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
  if (options.batch()) {
    const std::string many =
        options.recursive ? std::string("-r") : "several INPUTs";
    if (job.outputGiven) {
      return messages.usageError("-o writes one file; it cannot go with " +
                                 many);
    }
    if (options.inputs.empty()) {
      return messages.usageError("-r needs an INPUT: a folder or a file");
    }
    for (const std::string& input : options.inputs) {
      if (input == "-") {
        return messages.usageError("standard input ('-') cannot go with " +
                                   many + " (name a file called - as ./-)");
      }
    }
  } else if (options.suffix) {
    return messages.usageError("--suffix goes with several INPUTs or -r");
  }
  return -1;
}

// Returns -1 when the run goes on, else the exit status.
int parseArguments(int argc, char** argv, Options* options) {
  static const std::vector<option> longOptions = dnc::longOptionsWith({
      {"encrypt", no_argument, nullptr, 'e'},
      {"decrypt", no_argument, nullptr, 'd'},
      {"info", no_argument, nullptr, optInfo},
      {"recursive", no_argument, nullptr, 'r'},
      {"suffix", required_argument, nullptr, optSuffix},
      {"progress", no_argument, nullptr, optProgress},
      {"no-progress", no_argument, nullptr, optNoProgress},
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
        getopt_long(argc, argv, ":edk:o:frh", longOptions.data(), nullptr);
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
      case 'r':
        options->recursive = true;
        break;
      case optSuffix:
        options->suffix = optarg;
        if (options->suffix->empty() ||
            options->suffix->find('/') != std::string::npos) {
          return messages.usageError(
              std::string("option --suffix needs a suffix without '/', "
                          "not '") +
              optarg + "'");
        }
        break;
      case optProgress:
        options->job.progress = dnc::ProgressMode::always;
        break;
      case optNoProgress:
        options->job.progress = dnc::ProgressMode::never;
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
        if (const std::string why = dnc::readJobOption(
                c, optarg, dnc::KeySyntax::strict, &options->job);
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
  options->inputs.assign(argv + optind, argv + argc);
  options->mode = options->mode.value_or(Mode::encrypt);
  return checkCombination(*options);
}

dnc::JobMode jobMode(Mode mode) {
  switch (mode) {
    case Mode::encrypt:
      return dnc::JobMode::encrypt;
    case Mode::decrypt:
      return dnc::JobMode::decrypt;
    case Mode::check:
      return dnc::JobMode::check;
    case Mode::info:
      break;
  }
  return dnc::JobMode::info;
}

uint32_t encryptKey(const Options& options) {
  return options.job.decode.key.value_or(DNC_DEFAULT_KEY);
}

int runBatch(const Options& options) {
  dnc::BatchOptions batch;
  batch.mode = jobMode(*options.mode);
  batch.inputs = options.inputs;
  batch.recursive = options.recursive;
  batch.suffix = options.suffix.value_or(".dnc");
  batch.encryptKey = encryptKey(options);
  batch.job = options.job;
  return dnc::runBatch(messages, batch);
}

int run(const Options& options) {
  if (options.batch()) return runBatch(options);
  const Mode mode = *options.mode;
  if (mode == Mode::decrypt || mode == Mode::check) {
    return dnc::runDecrypt(messages, options.input(), options.job);
  }
  dnc::FileJob job = dnc::fileJobFor("dnc", jobMode(mode), options.input(),
                                     options.job.output);
  job.replaceOutput = options.job.force;
  job.progress = options.job.progress;
  if (mode == Mode::info) {
    return dnc::runDescribe(messages, job, options.job.decode.key);
  }
  return dnc::runEncrypt(messages, job, encryptKey(options));
}

}  // namespace

int main(int argc, char** argv) {
  return dnc::runTool("dnc", [&] {
    Options options;
    const int status = parseArguments(argc, argv, &options);
    return status >= 0 ? status : run(options);
  });
}
