// What the tools with options share in reading them with getopt_long: the
// options of a file job that dnc and dnc-decrypt both take, and the words
// for what is wrong with a command line.
#ifndef DNC_TOOL_OPTIONS_H_
#define DNC_TOOL_OPTIONS_H_

#include <getopt.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "dnc/decoder.h"
#include "io/progress.h"

namespace dnc {

// The values that getopt_long() gives for the job options without a short
// form; a tool's own long-only options count from firstToolOption.
enum JobOptionValue {
  optCheck = 256,
  optKeepPadding,
  optSalvage,
  optFill,
  optMaxFaults,
  firstToolOption,
};

// How -k reads its KEY.
enum class KeySyntax {
  strict,      // parseStrictKey(): dnc
  encryptKey,  // as dnc-encrypt reads KEY, clamped: dnc-decrypt
};

// The job options as the command line gives them: -k KEY, -o FILE, -f,
// --check, --keep-padding, --salvage, --fill BYTE and --max-faults N.
// dnc's other modes take -k, -o and -f too.
struct JobOptions {
  std::string output;  // -o FILE: empty (without -o) or "-" is standard output
  bool outputGiven = false;
  bool force = false;
  bool check = false;
  DecodeOptions decode;  // key, keepPadding, salvage, fill and maxFaults
  bool fillGiven = false;
  bool maxFaultsGiven = false;
  // When the key was given and its text read as a clamped number: the note
  // that explains a key that does not match ("-k 0xdeadbeef reads as ...").
  std::string clampedKeyNote;
  // Whether the progress line is drawn: dnc's --progress and --no-progress.
  ProgressMode progress = ProgressMode::automatic;
};

// A tool's table of long options for getopt_long(): those of the job
// options (--key, --output, --force, --check, --keep-padding, --salvage,
// --fill, --max-faults), then own, then the entry that ends the table.
std::vector<option> longOptionsWith(std::initializer_list<option> own);

// Whether c, as getopt_long() returned it, is one of the job options.
bool isJobOption(int c);

// Reads the job option c, with its argument arg, into *options, with -k
// read as keySyntax says. Returns the usage error for an argument that is
// wrong, or "". REQUIRES: isJobOption(c).
std::string readJobOption(int c, const char* arg, KeySyntax keySyntax,
                          JobOptions* options);

// The usage error of the job options together, in this order: -o with an
// empty FILE, --fill without --salvage, --max-faults without --salvage.
// "" when there is none.
std::string jobOptionsError(const JobOptions& options);

// How an option is named in messages: "-k/--key", or "--check" for one
// without a short form (val 256 or more). REQUIRES: options ends with an
// entry whose name is null.
std::string optionName(const option* options, int val);

// The one line that says what is wrong, after getopt_long() (with opterr 0
// and a leading ':' in its short options) returned c, ':' or '?', for the
// argument before argv[optind]: an option without its argument, one with
// an argument that takes none, an abbreviation of several long options, or
// an unknown option.
std::string optionError(int c, const option* options, char** argv);

}  // namespace dnc

#endif  // DNC_TOOL_OPTIONS_H_
