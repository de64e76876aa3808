// Writing tokens: a value in lowercase hex without leading zeros, then a space.
#ifndef DNC_CIPHER_TOKEN_H_
#define DNC_CIPHER_TOKEN_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dnc {

// Writes the token of value at out and returns its length (2 to 9 bytes).
// REQUIRES: out has room for 16 bytes; the bytes after the token are
// scratch.
inline size_t writeToken(uint32_t value, char* out) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // Spread the eight nibbles over eight bytes, least significant first.
  uint64_t x = value;
  x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
  x = (x | (x << 8)) & 0x00FF00FF00FF00FFull;
  x = (x | (x << 4)) & 0x0F0F0F0F0F0F0F0Full;
  const uint64_t letters = ((x + 0x0606060606060606ull) >> 4) &
                           0x0101010101010101ull;  // 1 where nibble >= 10
  x += 0x3030303030303030ull + letters * ('a' - '0' - 10);
  const unsigned digits =
      value == 0 ? 1u
                 : (32u - static_cast<unsigned>(__builtin_clz(value)) + 3) / 4;
  // Most significant digit first in memory, leading zeros shifted away.
  x = __builtin_bswap64(x) >> (8 * (8 - digits));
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

}  // namespace dnc

#endif  // DNC_CIPHER_TOKEN_H_
