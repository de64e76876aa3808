#include "tool/options.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>

#include "tool/key_notes.h"
#include "tool/key_syntax.h"

namespace dnc {

namespace {

// The long options of a file job, in the order in which an abbreviation
// that several of them share lists them.
const option jobLongOptions[] = {
    {"key", required_argument, nullptr, 'k'},
    {"output", required_argument, nullptr, 'o'},
    {"force", no_argument, nullptr, 'f'},
    {"check", no_argument, nullptr, optCheck},
    {"keep-padding", no_argument, nullptr, optKeepPadding},
    {"salvage", no_argument, nullptr, optSalvage},
    {"fill", required_argument, nullptr, optFill},
    {"max-faults", required_argument, nullptr, optMaxFaults},
};

bool parseFillByte(const char* arg, unsigned char* fill) {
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

// A count of reports: decimal digits alone.
bool parseCount(const char* arg, uint64_t* count) {
  if (arg[0] < '0' || arg[0] > '9') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(arg, &end, 10);
  if (*end != '\0' || errno != 0) return false;
  *count = value;
  return true;
}

}  // namespace

std::vector<option> longOptionsWith(std::initializer_list<option> own) {
  std::vector<option> table(std::begin(jobLongOptions),
                            std::end(jobLongOptions));
  table.insert(table.end(), own.begin(), own.end());
  table.push_back(option{nullptr, 0, nullptr, 0});
  return table;
}

bool isJobOption(int c) {
  for (const option& o : jobLongOptions) {
    if (o.val == c) return true;
  }
  return false;
}

std::string readJobOption(int c, const char* arg, KeySyntax keySyntax,
                          JobOptions* options) {
  switch (c) {
    case 'k':
      if (keySyntax == KeySyntax::strict) {
        std::string why;
        const std::optional<uint32_t> key = parseStrictKey(arg, &why);
        if (!key) return "option -k/--key: " + why;
        options->decode.key = key;
      } else {
        const KeyReading reading = readKey(arg);
        options->decode.key = reading.key;
        options->clampedKeyNote = clampedKeyNote("-k", arg, reading);
      }
      break;
    case 'o':
      options->output = arg;
      options->outputGiven = true;
      break;
    case 'f':
      options->force = true;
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
      if (!parseFillByte(arg, &options->decode.fill)) {
        return std::string("option --fill needs one byte, not '") + arg + "'";
      }
      options->fillGiven = true;
      break;
    case optMaxFaults:
      if (!parseCount(arg, &options->decode.maxFaults)) {
        return std::string(
                   "option --max-faults needs a number of reports (0 for "
                   "all), not '") +
               arg + "'";
      }
      options->maxFaultsGiven = true;
      break;
  }
  return std::string();
}

std::string jobOptionsError(const JobOptions& options) {
  if (options.outputGiven && options.output.empty()) {
    return "option -o/--output needs a file name, not ''";
  }
  if (options.fillGiven && !options.decode.salvage) {
    return "--fill goes with --salvage";
  }
  if (options.maxFaultsGiven && !options.decode.salvage) {
    return "--max-faults goes with --salvage";
  }
  return std::string();
}

std::string optionName(const option* options, int val) {
  for (const option* o = options; o->name != nullptr; ++o) {
    if (o->val == val) {
      return (val < 256 ? std::string("-") + char(val) + "/--" : "--") +
             o->name;
    }
  }
  return "?";
}

std::string optionError(int c, const option* options, char** argv) {
  if (c == ':')
    return "option " + optionName(options, optopt) + " needs an argument";
  if (optopt != 0) {
    for (const option* o = options; o->name != nullptr; ++o) {
      if (o->val == optopt) {
        return "option " + optionName(options, optopt) + " takes no argument";
      }
    }
    return std::string("unknown option '-") + char(optopt) + "'";
  }
  const std::string given = argv[optind - 1];
  if (given.starts_with("--")) {
    const std::string name = given.substr(2, given.find('=') - 2);
    std::string matches;
    int count = 0;
    for (const option* o = options; o->name != nullptr; ++o) {
      if (!name.empty() &&
          std::strncmp(o->name, name.c_str(), name.size()) == 0) {
        matches += std::string(count++ == 0 ? "" : ", ") + "--" + o->name;
      }
    }
    if (count > 1) {
      return "option '--" + name + "' is ambiguous: it may be " + matches;
    }
  }
  return "unknown option '" + given + "'";
}

}  // namespace dnc
