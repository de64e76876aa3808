#include "tool/key_syntax.h"

#include <cstdlib>

#include "dnc/key.h"

namespace dnc {

namespace {

constexpr long long lowest = -(1LL << 31);  // the signed 32-bit range
constexpr long long highest = (1LL << 31) - 1;
constexpr long long highestBits = (1LL << 32) - 1;  // 32 bits, unsigned

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

// The number at the start of text as strtoll() with base 0 reads it, which
// in the tools' C locale is the syntax of parseKey() before the clamping.
struct Number {
  size_t end = 0;       // just after the number; 0 when there is none
  long long value = 0;  // saturated beyond the range of long long
};

Number scanNumber(const char* text) {
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 0);
  return Number{static_cast<size_t>(end - text), value};
}

}  // namespace

KeyReading readKey(const char* text) {
  if (text == nullptr) text = "";
  const Number n = scanNumber(text);
  KeyReading r;
  r.key = parseKey(text);
  r.hasDigits = n.end != 0;
  r.end = n.end;
  r.clamped = n.value < lowest || n.value > highest;
  if (n.value > highest && n.value <= highestBits) {
    r.unsignedBits = static_cast<uint32_t>(n.value);
  }
  return r;
}

std::optional<uint32_t> parseStrictKey(const char* text, std::string* why) {
  const std::string quoted = std::string("'") + text + "'";
  if (*text == '\0') {
    *why = "an empty key";
    return std::nullopt;
  }
  const Number n = scanNumber(text);
  // strtoll() skips white space before the number; the strict key has none.
  if (n.end == 0 || isSpace(text[0])) {
    *why = quoted + " is not a number";
    return std::nullopt;
  }
  if (const char digit = nonOctalDigit(text); digit != 0) {
    *why = quoted +
           " has a leading 0, which means octal, and octal has no "
           "digit " +
           digit;
    return std::nullopt;
  }
  if (text[n.end] != '\0') {
    *why = quoted + " has characters after its number";
    return std::nullopt;
  }
  if (n.value < lowest || n.value > highestBits) {
    *why = quoted + " is outside -2147483648 to 4294967295";
    return std::nullopt;
  }
  return static_cast<uint32_t>(n.value);
}

char nonOctalDigit(const char* text) {
  if (text == nullptr) return 0;
  // Decimal and hexadecimal numbers take 8 and 9: a number that stops at
  // one is octal.
  const Number n = scanNumber(text);
  const char next = text[n.end];
  return n.end != 0 && (next == '8' || next == '9') ? next : 0;
}

std::string signedKeyText(uint32_t key) {
  return std::to_string(static_cast<int32_t>(key));
}

}  // namespace dnc
