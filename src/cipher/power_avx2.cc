// The AVX2 kernel: four residues to a 256-bit register, one in each 64-bit
// lane, so that _mm256_mul_epu32 forms their full 64-bit products; several
// registers at once, so that independent multiplications fill the pipeline.
#include "cipher/kernels.h"

#if DNC_HAVE_AVX2_KERNEL

#include <immintrin.h>

#include <cstring>

namespace dnc {

namespace {

// Registers that are worked on together.
constexpr int registers = 4;
constexpr size_t groupSize = 4 * registers;

struct Group {
  __m256i v[registers];
};

DNC_AVX2 inline __m256i multiplyLanes(__m256i a, __m256i b) {
  const __m256i negInverse = _mm256_set1_epi64x(montgomery::modulusNegInverse);
  const __m256i modulus = _mm256_set1_epi64x(montgomery::modulus);
  const __m256i t = _mm256_mul_epu32(a, b);
  const __m256i m = _mm256_mul_epu32(t, negInverse);  // low 32 bits used
  const __m256i u = _mm256_add_epi64(t, _mm256_mul_epu32(m, modulus));
  return _mm256_srli_epi64(u, 32);
}

DNC_AVX2 inline Group multiply(const Group& a, const Group& b) {
  Group r;
  for (int k = 0; k < registers; ++k) r.v[k] = multiplyLanes(a.v[k], b.v[k]);
  return r;
}

DNC_AVX2 inline void powerGroup(const uint32_t* in, uint32_t* out,
                                const montgomery::WindowChain& chain) {
  const __m256i rSquared = _mm256_set1_epi64x(montgomery::rSquared);
  Group x;
  for (int k = 0; k < registers; ++k) {
    const __m128i four =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * k));
    x.v[k] = multiplyLanes(_mm256_cvtepu32_epi64(four), rSquared);
  }
  Group table[montgomery::tableSize];
  table[0] = x;
  const Group square = multiply(x, x);
  for (int i = 1; i < montgomery::tableSize; ++i) {
    table[i] = multiply(table[i - 1], square);
  }
  Group r = table[chain.first];
  for (int s = 0; s < chain.count; ++s) {
    for (int q = 0; q < chain.steps[s].squarings; ++q) r = multiply(r, r);
    if (chain.steps[s].table >= 0) r = multiply(r, table[chain.steps[s].table]);
  }
  const __m256i one = _mm256_set1_epi64x(1);
  const __m256i modulus = _mm256_set1_epi32(montgomery::modulus);
  const __m256i pack = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  for (int k = 0; k < registers; ++k) {
    // Out of the Montgomery form: at most modulus, and modulus means 0.
    const __m256i v =
        _mm256_permutevar8x32_epi32(multiplyLanes(r.v[k], one), pack);
    const __m128i low = _mm256_castsi256_si128(v);
    const __m128i m = _mm256_castsi256_si128(modulus);
    const __m128i reduced = _mm_min_epu32(low, _mm_sub_epi32(low, m));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * k), reduced);
  }
}

}  // namespace

DNC_AVX2 void chainPowersAvx2(const uint32_t* in, uint32_t* out, size_t n,
                              const montgomery::WindowChain& chain) {
  size_t i = 0;
  for (; i + groupSize <= n; i += groupSize) powerGroup(in + i, out + i, chain);
  if (i == n) return;
  uint32_t tailIn[groupSize] = {};
  uint32_t tailOut[groupSize];
  std::memcpy(tailIn, in + i, (n - i) * sizeof(uint32_t));
  powerGroup(tailIn, tailOut, chain);
  std::memcpy(out + i, tailOut, (n - i) * sizeof(uint32_t));
}

}  // namespace dnc

#endif  // DNC_HAVE_AVX2_KERNEL
