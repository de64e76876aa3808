#include "decode/grammar.h"

#include <cstdio>

namespace dnc {

std::string hexValue(uint32_t value) {
  char s[16];
  std::snprintf(s, sizeof s, "0x%x", value);
  return s;
}

std::string describeByte(unsigned char byte) {
  switch (byte) {
    case ' ':
      return "a space";
    case '\n':
      return "a line feed";
    case '\r':
      return "a carriage return";
  }
  if (byte > 0x20 && byte < 0x7F) return std::string("'") + char(byte) + "'";
  char s[16];
  std::snprintf(s, sizeof s, "byte 0x%02x", byte);
  return s;
}

}  // namespace dnc
