// Exact modular powers of blocks and tokens, in integer arithmetic.
#ifndef DNC_CIPHER_BLOCK_POWER_H_
#define DNC_CIPHER_BLOCK_POWER_H_

#include <cstdint>

#include "dnc/format.h"

namespace dnc {

// x * y mod cipherModulus. REQUIRES: x, y < cipherModulus.
inline uint32_t mulMod(uint32_t x, uint32_t y) {
  return static_cast<uint32_t>(static_cast<uint64_t>(x) * y % cipherModulus);
}

// base^exponent mod cipherModulus, exact. REQUIRES: base < cipherModulus.
constexpr uint32_t powMod(uint32_t base, uint32_t exponent) {
  uint64_t result = 1;
  uint64_t square = base;
  while (exponent != 0) {
    if (exponent & 1) result = result * square % cipherModulus;
    square = square * square % cipherModulus;
    exponent >>= 1;
  }
  return static_cast<uint32_t>(result);
}

// The power that encodes a block: block^cipherExponent mod cipherModulus.
// REQUIRES: block < 2^24.
uint32_t blockPower(uint32_t block);

}  // namespace dnc

#endif  // DNC_CIPHER_BLOCK_POWER_H_
