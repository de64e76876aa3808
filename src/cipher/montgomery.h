// Montgomery arithmetic modulo cipherModulus with R = 2^32, and the fixed
// sliding-window chains for the two exponents. Shared by the scalar and the
// vector kernels of block_power.cc.
#ifndef DNC_CIPHER_MONTGOMERY_H_
#define DNC_CIPHER_MONTGOMERY_H_

#include <cstdint>

#include "dnc/format.h"

namespace dnc {
namespace montgomery {

inline constexpr uint32_t modulus = cipherModulus;

// -modulus^-1 mod 2^32, by Newton's iteration (each step doubles the bits).
constexpr uint32_t negativeInverse() {
  uint32_t inverse = modulus;  // right to 3 bits for any odd modulus
  for (int i = 0; i < 5; ++i) inverse *= 2 - modulus * inverse;
  return 0u - inverse;
}
inline constexpr uint32_t modulusNegInverse = negativeInverse();
static_assert(modulus * modulusNegInverse == 0xFFFFFFFFu,
              "modulus * -modulus^-1 == -1 mod 2^32");

// R^2 mod modulus: multiplying by it enters the Montgomery domain.
inline constexpr uint32_t rSquared = static_cast<uint32_t>(
    (((uint64_t{1} << 32) % modulus) * ((uint64_t{1} << 32) % modulus)) %
    modulus);

// Values are kept lazily reduced, below 2 * modulus: with 4 * modulus < R,
// the product of two such values reduces to below 2 * modulus again, and
// t + m * modulus < 2^58 never overflows.
static_assert(uint64_t{4} * modulus < (uint64_t{1} << 32));

// a * b * R^-1, below 2 * modulus. REQUIRES: a, b < 2 * modulus.
inline uint32_t multiply(uint32_t a, uint32_t b) {
  const uint64_t t = uint64_t{a} * b;
  const uint32_t m = static_cast<uint32_t>(t) * modulusNegInverse;
  return static_cast<uint32_t>((t + uint64_t{m} * modulus) >> 32);
}

// The residue that the Montgomery form x stands for, fully reduced.
// REQUIRES: x < 2 * modulus.
inline uint32_t leave(uint32_t x) {
  const uint32_t r = multiply(x, 1);  // at most modulus
  return r >= modulus ? r - modulus : r;
}

// Left-to-right sliding-window exponentiation with the odd powers x, x^3,
// x^5, x^7 in a table: start from table[first], then for each step square
// `squarings` times and multiply by table[table] unless it is negative.
struct WindowStep {
  uint8_t squarings;
  int8_t table;
};

struct WindowChain {
  int first = 0;
  int count = 0;
  WindowStep steps[32] = {};
};

inline constexpr int windowBits = 3;
inline constexpr int tableSize = 1 << (windowBits - 1);

constexpr WindowChain windowChain(uint32_t exponent) {
  WindowChain chain;
  int i = 31;
  while (i >= 0 && ((exponent >> i) & 1) == 0) --i;
  bool first = true;
  int squarings = 0;
  while (i >= 0) {
    if (((exponent >> i) & 1) == 0) {
      ++squarings;
      --i;
      continue;
    }
    int end = i - windowBits + 1 < 0 ? 0 : i - windowBits + 1;
    while (((exponent >> end) & 1) == 0) ++end;
    const uint32_t window =
        (exponent >> end) & ((1u << (i - end + 1)) - 1);  // odd
    if (first) {
      chain.first = static_cast<int>(window / 2);
      first = false;
    } else {
      squarings += i - end + 1;
      chain.steps[chain.count++] = {static_cast<uint8_t>(squarings),
                                    static_cast<int8_t>(window / 2)};
      squarings = 0;
    }
    i = end - 1;
  }
  if (squarings != 0) {
    chain.steps[chain.count++] = {static_cast<uint8_t>(squarings), -1};
  }
  return chain;
}

// The multiplication count of a chain, table included, for checks.
constexpr int multiplications(const WindowChain& chain) {
  int n = tableSize;  // x^2 and the table entries above x
  for (int i = 0; i < chain.count; ++i) {
    n += chain.steps[i].squarings + (chain.steps[i].table >= 0 ? 1 : 0);
  }
  return n;
}

// x^exponent computed by the chain over any "field" type F with
// F::multiply(V, V) on Montgomery forms.
template <class F, class V>
inline V windowPower(V x, const WindowChain& chain) {
  V table[tableSize];
  table[0] = x;
  const V square = F::multiply(x, x);
  for (int i = 1; i < tableSize; ++i) {
    table[i] = F::multiply(table[i - 1], square);
  }
  V r = table[chain.first];
  for (int s = 0; s < chain.count; ++s) {
    for (int k = 0; k < chain.steps[s].squarings; ++k) r = F::multiply(r, r);
    if (chain.steps[s].table >= 0)
      r = F::multiply(r, table[chain.steps[s].table]);
  }
  return r;
}

}  // namespace montgomery
}  // namespace dnc

#endif  // DNC_CIPHER_MONTGOMERY_H_
