#include "tool/options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace dnc {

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

namespace {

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

}  // namespace

std::string readFillOption(const char* arg, unsigned char* fill) {
  if (parseFillByte(arg, fill)) return std::string();
  return std::string("option --fill needs one byte, not '") + arg + "'";
}

}  // namespace dnc
