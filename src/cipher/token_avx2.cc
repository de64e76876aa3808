// The AVX2 token formatter: eight tokens at a time, four to a register, one
// in each 64-bit lane.
#include "cipher/kernels.h"

#if DNC_HAVE_AVX2_KERNEL

#include <immintrin.h>

namespace dnc {

namespace {

// The digits of four values (in the low halves of the 64-bit lanes) as
// ASCII, most significant first in memory, with leadingZeros[i] zero digits
// dropped and a space after the last digit.
DNC_AVX2 inline __m256i fourTokens(__m256i values, __m256i leadingZeros) {
  const __m256i spread =
      _mm256_setr_epi8(3, 3, 2, 2, 1, 1, 0, 0, 11, 11, 10, 10, 9, 9, 8, 8,  //
                       3, 3, 2, 2, 1, 1, 0, 0, 11, 11, 10, 10, 9, 9, 8, 8);
  const __m256i hex =
      _mm256_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a',
                       'b', 'c', 'd', 'e', 'f', '0', '1', '2', '3', '4', '5',
                       '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f');
  // Each byte twice: the first copy gives the high nibble, the second the
  // low one.
  const __m256i twice = _mm256_shuffle_epi8(values, spread);
  const __m256i high =
      _mm256_and_si256(_mm256_srli_epi16(twice, 4), _mm256_set1_epi16(0x000F));
  const __m256i low = _mm256_and_si256(twice, _mm256_set1_epi16(0x0F00));
  const __m256i digits = _mm256_shuffle_epi8(hex, _mm256_or_si256(high, low));
  const __m256i dropBits = _mm256_slli_epi64(leadingZeros, 3);
  const __m256i spaceBits = _mm256_sub_epi64(_mm256_set1_epi64x(64), dropBits);
  return _mm256_or_si256(_mm256_srlv_epi64(digits, dropBits),
                         _mm256_sllv_epi64(_mm256_set1_epi64x(' '), spaceBits));
}

}  // namespace

DNC_AVX2 void shortTokensAvx2(const uint32_t* values, size_t n, uint32_t key,
                              uint64_t* words, uint32_t* lengths) {
  const __m256i keys = _mm256_set1_epi32(static_cast<int>(key));
  const __m256i nine = _mm256_set1_epi32(9);
  for (size_t i = 0; i < n; i += 8) {
    const __m256i v = _mm256_xor_si256(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i)), keys);
    // Leading zero digits of an eight-digit field: one for each power of
    // 16 from 2^4 to 2^28 that the value is below (signed compares are
    // right, as every value is below 2^28).
    __m256i zeros = _mm256_setzero_si256();
    for (int bits = 4; bits <= 28; bits += 4) {
      zeros = _mm256_sub_epi32(
          zeros, _mm256_cmpgt_epi32(_mm256_set1_epi32(1 << bits), v));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lengths + i),
                        _mm256_sub_epi32(nine, zeros));
    const __m256i lowValues = _mm256_cvtepu32_epi64(_mm256_castsi256_si128(v));
    const __m256i highValues =
        _mm256_cvtepu32_epi64(_mm256_extracti128_si256(v, 1));
    const __m256i lowZeros =
        _mm256_cvtepu32_epi64(_mm256_castsi256_si128(zeros));
    const __m256i highZeros =
        _mm256_cvtepu32_epi64(_mm256_extracti128_si256(zeros, 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(words + i),
                        fourTokens(lowValues, lowZeros));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(words + i + 4),
                        fourTokens(highValues, highZeros));
  }
}

}  // namespace dnc

#endif  // DNC_HAVE_AVX2_KERNEL
