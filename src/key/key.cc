#include "dnc/key.h"

#include <cstdint>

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

// The number that strtol base 0 finds at the start of text, with its
// magnitude saturated above 2^32 (only whether it fits matters there).
int64_t scanNumber(const char* text) {
  const char* p = text;
  while (isSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digitValue(p[2]) < 16) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    base = 8;
  }
  constexpr int64_t saturation = (int64_t{1} << 32) + 1;
  int64_t magnitude = 0;
  for (; digitValue(*p) < base; ++p) {
    magnitude = magnitude * base + digitValue(*p);
    if (magnitude > saturation) magnitude = saturation;
  }
  return negative ? -magnitude : magnitude;
}

}  // namespace

uint32_t parseKey(const char* text) {
  if (text == nullptr) return 0;
  const int64_t low = -(int64_t{1} << 31), high = (int64_t{1} << 31) - 1;
  int64_t value = scanNumber(text);
  if (value < low) value = low;
  if (value > high) value = high;
  return static_cast<uint32_t>(static_cast<int32_t>(value));
}

}  // namespace dnc
