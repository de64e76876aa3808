// What the tools with options share in reading them with getopt_long.
#ifndef DNC_TOOL_OPTIONS_H_
#define DNC_TOOL_OPTIONS_H_

#include <getopt.h>

#include <string>

namespace dnc {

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

// Reads the BYTE of --fill BYTE into *fill: one character, or a number from
// 0 to 255 as strtol reads it with base 0. Returns the usage error for
// anything else, or "" when *fill is set.
std::string readFillOption(const char* arg, unsigned char* fill);

}  // namespace dnc

#endif  // DNC_TOOL_OPTIONS_H_
