// Exact modular arithmetic modulo cipherModulus, for constants computed at
// compile time and for checking the fast kernels.
#ifndef DNC_CIPHER_MODULAR_H_
#define DNC_CIPHER_MODULAR_H_

#include <cstdint>

#include "dnc/format.h"

namespace dnc {

// base^exponent mod cipherModulus in exact integer arithmetic. The key token
// is not this but the rounded powerMod() of cipher.h, which equals it only
// for keys below exactKeyLimit. REQUIRES: base < cipherModulus.
constexpr uint32_t exactPowerMod(uint32_t base, uint32_t exponent) {
  uint64_t result = 1;
  uint64_t square = base;
  while (exponent != 0) {
    if (exponent & 1) result = result * square % cipherModulus;
    square = square * square % cipherModulus;
    exponent >>= 1;
  }
  return static_cast<uint32_t>(result);
}

// The inverse of exponent modulo m by the extended Euclidean algorithm, or 0
// when there is none.
constexpr uint32_t inverseMod(uint32_t exponent, uint32_t m) {
  int64_t r0 = m, r1 = exponent, t0 = 0, t1 = 1;
  while (r1 != 0) {
    const int64_t q = r0 / r1;
    const int64_t r2 = r0 - q * r1, t2 = t0 - q * t1;
    r0 = r1, r1 = r2, t0 = t1, t1 = t2;
  }
  if (r0 != 1) return 0;
  return static_cast<uint32_t>(t0 < 0 ? t0 + m : t0);
}

constexpr bool isPrime(uint32_t n) {
  if (n < 2) return false;
  for (uint32_t d = 2; d <= n / d; ++d) {
    if (n % d == 0) return false;
  }
  return true;
}

// The modulus is prime, so raising to cipherExponent permutes the residues
// and raising to its inverse modulo (cipherModulus - 1) undoes it.
static_assert(isPrime(cipherModulus));
inline constexpr uint32_t decryptExponent =
    inverseMod(cipherExponent, cipherModulus - 1);
static_assert(decryptExponent != 0);
static_assert(static_cast<uint64_t>(cipherExponent) * decryptExponent %
                  (cipherModulus - 1) ==
              1);

}  // namespace dnc

#endif  // DNC_CIPHER_MODULAR_H_
