#include "dnc/key.h"

#include <cstdint>

#include "key/key_syntax.h"

namespace dnc {

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// A number as strtol base 0 finds it at the start of text, with its
// magnitude saturated above 2^32 (only whether it fits matters there).
struct Number {
  bool negative = false;
  bool hasDigits = false;
  int64_t magnitude = 0;
  const char* end = nullptr;  // just after the number
};

constexpr int64_t saturation = (int64_t{1} << 32) + 1;

Number scanNumber(const char* text, bool skipSpace) {
  Number n;
  const char* p = text;
  if (skipSpace) {
    while (isSpace(*p)) ++p;
  }
  if (*p == '+' || *p == '-') n.negative = *p++ == '-';
  int base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digitValue(p[2]) < 16) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    base = 8;
  }
  for (; digitValue(*p) < base; ++p) {
    n.hasDigits = true;
    n.magnitude = n.magnitude * base + digitValue(*p);
    if (n.magnitude > saturation) n.magnitude = saturation;
  }
  n.end = n.hasDigits ? p : text;
  return n;
}

}  // namespace

KeyReading readKey(const char* text) {
  if (text == nullptr) text = "";
  const Number n = scanNumber(text, true);
  KeyReading r;
  r.hasDigits = n.hasDigits;
  r.end = static_cast<size_t>(n.end - text);
  const int64_t low = -(int64_t{1} << 31), high = (int64_t{1} << 31) - 1;
  int64_t value = n.negative ? -n.magnitude : n.magnitude;
  if (value < low || value > high) {
    r.clamped = true;
    if (value > high && value < (int64_t{1} << 32)) {
      r.unsignedBits = static_cast<uint32_t>(value);
    }
    value = value < low ? low : high;
  }
  r.key = static_cast<uint32_t>(static_cast<int32_t>(value));
  return r;
}

uint32_t parseKey(const char* text) {
  if (text == nullptr) return 0;
  return readKey(text).key;
}

std::optional<uint32_t> parseStrictKey(const char* text, std::string* why) {
  const std::string quoted = std::string("'") + text + "'";
  if (*text == '\0') {
    *why = "an empty key";
    return std::nullopt;
  }
  const Number n = scanNumber(text, false);
  if (!n.hasDigits) {
    *why = quoted + " is not a number";
    return std::nullopt;
  }
  if (*n.end != '\0') {
    *why = quoted + " has characters after its number";
    return std::nullopt;
  }
  const int64_t value = n.negative ? -n.magnitude : n.magnitude;
  if (value < -(int64_t{1} << 31) || value >= (int64_t{1} << 32)) {
    *why = quoted + " is outside -2147483648 to 4294967295";
    return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

std::string signedKeyText(uint32_t key) {
  return std::to_string(static_cast<int32_t>(key));
}

}  // namespace dnc
