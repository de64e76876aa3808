#include "text/escape.h"

#include <cstdio>

namespace dnc {

namespace {

void appendHex(unsigned char byte, std::string* out) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "\\x%02x", byte);
  *out += hex;
}

}  // namespace

bool isControlByte(unsigned char byte) { return byte < 0x20 || byte == 0x7f; }

std::string escapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte == 0xc2 && i + 1 < text.size()) {
      const unsigned char next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) {
        appendHex(byte, &out);
        appendHex(next, &out);
        ++i;
        continue;
      }
    }
    if (!isControlByte(byte)) {
      out += static_cast<char>(byte);
      continue;
    }
    switch (byte) {
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\v':
        out += "\\v";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case 0x1b:
        out += "\\e";
        break;
      default:
        appendHex(byte, &out);
    }
  }
  return out;
}

}  // namespace dnc
