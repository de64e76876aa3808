// The decoder's cache of block roots, and the lookups of a run of tokens in
// it, a kernel for each instruction set.
#ifndef DNC_DECODE_ROOT_CACHE_H_
#define DNC_DECODE_ROOT_CACHE_H_

#include <cstddef>
#include <cstdint>

#include "base/instruction_set.h"
#include "base/platform.h"
#include "dnc/format.h"

namespace dnc {

// The roots of recently seen residues (text repeats its blocks, and so the
// cipher text its tokens), direct-mapped by a residue's low indexBits bits.
// An entry holds the residue's other bits plus one in its top byte (0: the
// entry is empty) and the root in its low 24 bits, so that one load both
// checks and gives the block; only roots below 2^24 are kept. The entries
// are pages mapped for the cache, which cost memory only once an entry in
// them is used.
class RootCache {
 public:
  static constexpr unsigned indexBits = 17;
  static constexpr uint32_t indexMask = (1u << indexBits) - 1;

  // ok() is false where the entries could not be mapped.
  RootCache();
  ~RootCache();
  RootCache(const RootCache&) = delete;
  RootCache& operator=(const RootCache&) = delete;

  bool ok() const { return entries_ != nullptr; }

  // Whether the cache is worth looking in now; counts down a bypass.
  bool inUse() {
    if (bypass_ == 0) return true;
    --bypass_;
    return false;
  }

  // The 2^indexBits entries. REQUIRES: ok().
  const uint32_t* entries() const { return entries_; }

  static uint32_t tag(uint32_t residue) { return (residue >> indexBits) + 1; }

  // Keeps the root of residue. REQUIRES: ok(); block < blockLimit;
  // residue < cipherModulus.
  void keep(uint32_t residue, uint32_t block) {
    entries_[residue & indexMask] = tag(residue) << 24 | block;
  }

  // Sees how many of n lookups missed, and how many of those found their
  // entry empty: when most missed a full entry, the data does not repeat,
  // and the cache is bypassed for a while (a cache that is still filling
  // misses as much).
  void missed(size_t misses, size_t empty, size_t n) {
    if ((misses - empty) * 4 > n * 3) bypass_ = bypassBatches;
  }

 private:
  static constexpr unsigned bypassBatches = 64;
  static_assert(((cipherModulus - 1) >> indexBits) + 1 <= 0xFF,
                "a residue's top bits and the mark of a full entry fit in "
                "a byte");
  static_assert(blockLimit == 1u << 24);

  uint32_t* entries_ = nullptr;
  unsigned bypass_ = 0;
};

// Where lookupRoots() puts the tokens whose roots the cache does not hold.
struct RootMisses {
  uint32_t* at;        // their places in the run
  uint32_t* residues;  // their residues
  size_t count = 0;
  size_t empty = 0;  // those whose entry was empty
};

// Looks the residues tokens[i] ^ key up in cache, from i = 0 up to the first
// that is not below cipherModulus or n: writes each one's cached block at
// out + 3 * i (four bytes, the fourth the next block's or spare room) and
// appends the misses to *misses, their blocks to be written in their
// places. Returns the number of tokens looked up. Every set gives the same
// result. REQUIRES: cache.ok(); out has room for 3 * n + 1 bytes; misses
// has room for n more; instructionSetAvailable(set).
size_t lookupRoots(InstructionSet set, const RootCache& cache,
                   const uint32_t* tokens, size_t n, uint32_t key,
                   unsigned char* out, RootMisses* misses);

#if DNC_HAVE_AVX2_KERNEL
// lookupRoots() with AVX2, up to a point: returns how far it went, a
// multiple of 8 below n, which the portable lookups take on from.
// REQUIRES: the processor has AVX2, and what lookupRoots() requires.
size_t lookupRootsAvx2(const uint32_t* entries, const uint32_t* tokens,
                       size_t n, uint32_t key, unsigned char* out,
                       RootMisses* misses);
#endif

}  // namespace dnc

#endif  // DNC_DECODE_ROOT_CACHE_H_
