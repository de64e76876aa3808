// Exact modular powers of blocks and tokens, in integer arithmetic.
#ifndef DNC_CIPHER_BLOCK_POWER_H_
#define DNC_CIPHER_BLOCK_POWER_H_

#include <cstddef>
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

// The power that encodes a block: block^cipherExponent mod cipherModulus.
// REQUIRES: block < 2^24.
uint32_t blockPower(uint32_t block);

// The block that a residue encodes: residue^decryptExponent mod
// cipherModulus, the inverse of blockPower(). REQUIRES: residue <
// cipherModulus.
uint32_t residueRoot(uint32_t residue);

// The implementations of the batch functions below. Each gives the same
// values; the fastest one that the processor runs is chosen at start.
enum class PowerKernel { scalar, avx2 };

// Whether this processor and build can run kernel.
bool powerKernelAvailable(PowerKernel kernel);

// The kernel that blockPowers() and residueRoots() use.
PowerKernel chosenPowerKernel();

// The name of kernel, for benchmarks and test names.
const char* powerKernelName(PowerKernel kernel);

// out[i] = blockPower(in[i]) for i < n; in and out may be the same array.
// REQUIRES: in[i] < cipherModulus.
void blockPowers(const uint32_t* in, uint32_t* out, size_t n);

// out[i] = residueRoot(in[i]) for i < n; in and out may be the same array.
// REQUIRES: in[i] < cipherModulus.
void residueRoots(const uint32_t* in, uint32_t* out, size_t n);

// As above with a given kernel. REQUIRES: powerKernelAvailable(kernel).
void blockPowersWith(PowerKernel kernel, const uint32_t* in, uint32_t* out,
                     size_t n);
void residueRootsWith(PowerKernel kernel, const uint32_t* in, uint32_t* out,
                      size_t n);

}  // namespace dnc

#endif  // DNC_CIPHER_BLOCK_POWER_H_
