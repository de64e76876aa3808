// Writing tokens: a value in lowercase hex without leading zeros, then a space.
#ifndef DNC_CIPHER_TOKEN_H_
#define DNC_CIPHER_TOKEN_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/platform.h"

namespace dnc {

// The number of hex digits of value, 1 for 0.
inline unsigned hexDigitCount(uint32_t value) {
  return value == 0
             ? 1u
             : (32u - static_cast<unsigned>(__builtin_clz(value)) + 3) / 4;
}

#if DNC_LITTLE_ENDIAN
// The eight hex digits of value, zeros included, most significant first in
// memory order.
inline uint64_t hexEight(uint32_t value) {
  // Spread the eight nibbles over eight bytes, least significant first.
  uint64_t x = value;
  x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
  x = (x | (x << 8)) & 0x00FF00FF00FF00FFull;
  x = (x | (x << 4)) & 0x0F0F0F0F0F0F0F0Full;
  const uint64_t letters = ((x + 0x0606060606060606ull) >> 4) &
                           0x0101010101010101ull;  // 1 where nibble >= 10
  x += 0x3030303030303030ull + letters * ('a' - '0' - 10);
  return __builtin_bswap64(x);
}
#endif

// Writes the token of value at out and returns its length (2 to 9 bytes).
// REQUIRES: out has room for 16 bytes; the bytes after the token are
// scratch.
inline size_t writeToken(uint32_t value, char* out) {
#if DNC_LITTLE_ENDIAN
  const unsigned digits = hexDigitCount(value);
  // Leading zeros shifted away.
  const uint64_t x = hexEight(value) >> (8 * (8 - digits));
  std::memcpy(out, &x, 8);
  out[digits] = ' ';
  return digits + 1;
#else
  static const char hex[] = "0123456789abcdef";
  char digitsReversed[8];
  size_t n = 0;
  do {
    digitsReversed[n++] = hex[value & 15];
    value >>= 4;
  } while (value != 0);
  for (size_t i = 0; i < n; ++i) out[i] = digitsReversed[n - 1 - i];
  out[n] = ' ';
  return n + 1;
#endif
}

#if DNC_LITTLE_ENDIAN
// The token of a value below 2^28 (at most seven digits), space included,
// as the low bytes of a word that one 8-byte store writes; *length gets its
// length.
inline uint64_t shortToken(uint32_t value, size_t* length) {
  const unsigned digits = hexDigitCount(value);
  *length = digits + 1;
  return (hexEight(value) >> (8 * (8 - digits))) |
         (uint64_t{' '} << (8 * digits));
}

// The length of the token in a word that shortToken() made: its bytes that
// are not zero. Every byte of a token (digits, letters a to f, the space)
// has the bit 0x20 set: a multiplication adds those bits up. (Counting
// leading zeros would take BSR, one every four cycles on some processors,
// where the build may not assume LZCNT.)
inline uint32_t shortTokenLength(uint64_t word) {
  constexpr uint64_t ones = 0x0101010101010101ull;
  return static_cast<uint32_t>((((word >> 5) & ones) * ones) >> 56);
}
#endif

}  // namespace dnc

#endif  // DNC_CIPHER_TOKEN_H_
