// dnc-decrypt [options] INPUT: decrypts the .dnc cipher text INPUT.

#include <getopt.h>

#include <string>
#include <vector>

#include "tool/jobs.h"
#include "tool/messages.h"
#include "tool/options.h"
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
    "  dnc-decrypt --salvage [--fill BYTE] [--max-faults N] [-k KEY]\n"
    "              [-o FILE [-f]] INPUT\n"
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
    "  The format has no checksum: most damage breaks its grammar and is\n"
    "  caught, but a change that keeps the grammar decodes, without a word,\n"
    "  to other text.\n"
    "\n"
    "  The last block of a cipher text is padded with up to two spaces, and\n"
    "  the text's length is not recorded: by default the spaces that may be\n"
    "  padding (at most two, at the very end) are dropped, so a text that\n"
    "  itself ends in spaces loses up to two of them.\n"
    "\n"
    "OPTIONS\n"
    "  -o, --output FILE   write the text to FILE instead (- is standard\n"
    "                      output). FILE appears only when complete; after\n"
    "                      a failure nothing is left under it.\n"
    "  -f, --force         replace FILE if it exists (never the input)\n"
    "  -k, --key KEY       decrypt with KEY, read as dnc-encrypt reads it\n"
    "                      (0x1f hex, 017 octal, -1 for all 32 bits set)\n"
    "      --check         check the form of the whole file and its key;\n"
    "                      write no text (the content cannot be checked)\n"
    "      --keep-padding  write the padding spaces too\n"
    "      --salvage       decode a damaged file whole: every fault is\n"
    "                      reported and its text filled, the rest kept in\n"
    "                      its place; re-wrapped or joined lines, blank\n"
    "                      lines, stripped spaces, upper-case digits, CR\n"
    "                      or mixed line ends and a byte-order mark are\n"
    "                      repaired; FILE is written, and the status is 1\n"
    "                      when there was a fault\n"
    "      --fill BYTE     fill with BYTE (one character, or a number such\n"
    "                      as 0x00) instead of '?'\n"
    "      --max-faults N  with --salvage: report at most N faults (runs of\n"
    "                      like faults are one report), then count the rest\n"
    "                      in the summary only; 0 reports all (default 1000)\n"
    "  -h, --help          print this help and exit\n"
    "      --version       print the version and exit\n"
    "\n"
    "EXIT STATUS\n"
    "  0  the text was written, or with --check the file is well-formed\n"
    "  1  a fault in the file, a wrong key, or a read or write failure\n"
    "  2  a wrong option or a missing INPUT\n"
    "\n"
    "For pipes and scripts, dnc -d reads standard input without an INPUT.\n";

const dnc::Messages messages("dnc-decrypt");

enum ToolOption { optVersion = dnc::firstToolOption };

// Returns -1 when the run goes on, else the exit status.
int parseArguments(int argc, char** argv, dnc::JobOptions* options,
                   std::string* input) {
  static const std::vector<option> longOptions = dnc::longOptionsWith({
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, optVersion},
  });
  opterr = 0;
  for (;;) {
    const int c =
        getopt_long(argc, argv, ":o:fk:h", longOptions.data(), nullptr);
    if (c == -1) break;
    switch (c) {
      case 'h':
        return messages.printText(usageText);
      case optVersion:
        return messages.printText("dnc-decrypt " DNC_VERSION "\n");
      default:
        if (!dnc::isJobOption(c)) {
          return messages.usageError(
              dnc::optionError(c, longOptions.data(), argv));
        }
        if (const std::string why = dnc::readJobOption(
                c, optarg, dnc::KeySyntax::encryptKey, options);
            !why.empty()) {
          return messages.usageError(why);
        }
    }
  }
  if (optind == argc) return messages.usageError("missing INPUT");
  if (argc - optind > 1) {
    return messages.usageError(std::string("more than one INPUT ('") +
                               argv[optind + 1] + "')");
  }
  if (const std::string why = dnc::jobOptionsError(*options); !why.empty()) {
    return messages.usageError(why);
  }
  if (options->check && options->outputGiven) {
    return messages.usageError("--check writes no text; -o cannot go with it");
  }
  *input = argv[optind];
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  return dnc::runTool("dnc-decrypt", [&] {
    dnc::JobOptions options;
    std::string input;
    const int status = parseArguments(argc, argv, &options, &input);
    return status >= 0 ? status : dnc::runDecrypt(messages, input, options);
  });
}
