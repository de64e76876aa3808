#include "tool/key_notes.h"

namespace dnc {

namespace {

std::string quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

std::string clampedKeyNote(const std::string& label, const std::string& text,
                           const KeyReading& reading) {
  if (!reading.clamped) return "";
  std::string note =
      label + " " + text + " reads as " + signedKeyText(reading.key) + "; ";
  if (reading.unsignedBits) {
    return note + "the key with those bits is written " +
           signedKeyText(*reading.unsignedBits);
  }
  return note +
         "a key has 32 bits, and one with its top bit set is written as a "
         "negative number";
}

std::string alternateKeyNote(const std::string& text, uint32_t key,
                             uint32_t alternate, bool matched) {
  const std::string asEncrypt =
      "read as dnc-encrypt reads KEY (clamped to the signed 32-bit range)";
  if (matched) {
    return "-k " + text + ", " + asEncrypt + ", is " +
           std::to_string(alternate) + ", the file's key";
  }
  return "-k " + text + " was tried as " + std::to_string(key) + " and, " +
         asEncrypt + ", as " + std::to_string(alternate);
}

std::vector<std::string> encryptKeyWarnings(
    const std::string& text, const std::vector<std::string>& extra) {
  std::vector<std::string> warnings;
  const KeyReading reading = readKey(text.c_str());
  if (!reading.hasDigits) {
    warnings.push_back("KEY " + quoted(text) +
                       " has no digits; the key used is 0");
  } else if (reading.end != text.size()) {
    const char digit = nonOctalDigit(text.c_str());
    warnings.push_back(
        "KEY " + quoted(text) +
        " has characters after its number, which are ignored" +
        (digit != 0 ? std::string(" (a leading 0 means octal, which has no "
                                  "digit ") +
                          digit + ")"
                    : std::string()) +
        "; the key used is " + signedKeyText(reading.key));
  }
  if (reading.clamped) warnings.push_back(clampedKeyNote("KEY", text, reading));
  if (!extra.empty()) {
    std::string list;
    for (size_t i = 0; i < extra.size() && i < 3; ++i) {
      if (i != 0) list += ' ';
      list += quoted(extra[i]);
    }
    if (extra.size() > 3) list += " ...";
    const std::string count = std::to_string(extra.size());
    warnings.push_back(count +
                       (extra.size() == 1 ? " argument" : " arguments") +
                       " after KEY ignored (" + list +
                       "); dnc-encrypt encrypts one file: run it once for "
                       "each");
  }
  return warnings;
}

}  // namespace dnc
