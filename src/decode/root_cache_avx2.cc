// The AVX2 lookups of the root cache: eight residues to a register, their
// entries gathered at once, their blocks written in two stores.
#include "decode/root_cache.h"

#if DNC_HAVE_AVX2_KERNEL

#include <immintrin.h>

namespace dnc {

DNC_AVX2 size_t lookupRootsAvx2(const uint32_t* entries, const uint32_t* tokens,
                                size_t n, uint32_t key, unsigned char* out,
                                RootMisses* misses) {
  const __m256i keys = _mm256_set1_epi32(static_cast<int>(key));
  const __m256i largest = _mm256_set1_epi32(cipherModulus - 1);
  const __m256i mask = _mm256_set1_epi32(RootCache::indexMask);
  const __m256i one = _mm256_set1_epi32(1);
  // The low three bytes of each entry, most significant first: twelve
  // bytes from each half of the register.
  const __m256i order = _mm256_setr_epi8(
      2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
      2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const int* table = reinterpret_cast<const int*>(entries);
  size_t count = misses->count, empty = misses->empty;
  size_t i = 0;
  // The second store of a group writes four bytes past its blocks: room
  // that the next group's blocks fill.
  for (; i + 8 < n; i += 8) {
    const __m256i residues = _mm256_xor_si256(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tokens + i)), keys);
    const __m256i inRange = _mm256_cmpeq_epi32(
        _mm256_min_epu32(residues, largest), residues);
    if (_mm256_movemask_epi8(inRange) != -1) break;
    const __m256i e = _mm256_i32gather_epi32(
        table, _mm256_and_si256(residues, mask), 4);
    const __m256i hit = _mm256_cmpeq_epi32(
        _mm256_srli_epi32(e, 24),
        _mm256_add_epi32(_mm256_srli_epi32(residues, RootCache::indexBits),
                         one));
    const __m256i bytes = _mm256_shuffle_epi8(e, order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + blockBytes * i),
                     _mm256_castsi256_si128(bytes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + blockBytes * i + 12),
                     _mm256_extracti128_si256(bytes, 1));
    unsigned missed =
        ~static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(hit))) &
        0xFF;
    if (missed == 0) continue;
    const unsigned emptyEntries = static_cast<unsigned>(_mm256_movemask_ps(
        _mm256_castsi256_ps(_mm256_cmpeq_epi32(e, _mm256_setzero_si256()))));
    empty += static_cast<size_t>(__builtin_popcount(missed & emptyEntries));
    alignas(32) uint32_t r[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(r), residues);
    for (; missed != 0; missed &= missed - 1) {
      const unsigned k = static_cast<unsigned>(__builtin_ctz(missed));
      misses->at[count] = static_cast<uint32_t>(i + k);
      misses->residues[count++] = r[k];
    }
  }
  misses->count = count;
  misses->empty = empty;
  return i;
}

}  // namespace dnc

#endif  // DNC_HAVE_AVX2_KERNEL
