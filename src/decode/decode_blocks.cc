#include "decode/decode_blocks.h"

#include <cstring>
#include <new>

#include "base/platform.h"
#include "base/thread_cache.h"
#include "cipher/block_power.h"
#include "dnc/format.h"

namespace dnc {

namespace {

// Tokens decoded together: the residues are checked and looked up, the
// roots of the misses found in one batch, and then the blocks written, so
// that each stage runs as a tight loop.
constexpr size_t batchTokens = 512;

// The roots of recently seen residues (text repeats its blocks, and so the
// cipher text its tokens), direct-mapped by a residue's low bits. An entry
// holds the residue's other bits in its top byte and the root in its low 24
// bits, so that one load both checks and gives the block; only roots below
// 2^24 are kept. Random data almost never repeats: then the cache is
// bypassed for a while, so that such data pays little for the lookups.
class RootCache {
 public:
  RootCache() { std::memset(entries_, 0xFF, sizeof entries_); }

  // Whether the cache is worth looking in now; counts down a bypass.
  bool inUse() {
    if (bypass_ == 0) return true;
    --bypass_;
    return false;
  }

  // The entry where residue would be: entry >> 24 == tag(residue) when it
  // holds residue's root, which is then entry & (blockLimit - 1).
  uint32_t entry(uint32_t residue) const {
    return entries_[residue & indexMask];
  }
  static uint32_t tag(uint32_t residue) { return residue >> indexBits; }

  // Keeps the root of residue. REQUIRES: block < blockLimit.
  void keep(uint32_t residue, uint32_t block) {
    entries_[residue & indexMask] = tag(residue) << 24 | block;
  }

  // Sees how many of n lookups missed: when most did, the data does not
  // repeat, and the cache is bypassed for a while.
  void missed(size_t misses, size_t n) {
    if (misses * 4 > n * 3) bypass_ = bypassBatches;
  }

 private:
  static constexpr unsigned indexBits = 17;
  static constexpr uint32_t indexMask = (1u << indexBits) - 1;
  static constexpr unsigned bypassBatches = 64;
  static_assert(((cipherModulus - 1) >> indexBits) < 0xFF,
                "a residue's top bits never read as an empty entry");
  static_assert(blockLimit == 1u << 24);

  uint32_t entries_[size_t{1} << indexBits];
  unsigned bypass_ = 0;
};

// The three bytes of a block, most significant first, in the first three
// bytes of the word as memory holds it.
uint32_t inMemoryOrder(uint32_t block) {
#if DNC_LITTLE_ENDIAN
  return __builtin_bswap32(block << 8);
#else
  return block << 8;
#endif
}

// The calling thread's cache, made on first use; null if memory ran out,
// and then every root is computed.
RootCache* threadCache() { return ThreadCache<RootCache>::get(); }

}  // namespace

BlockFault decodeBlock(uint32_t token, uint32_t key, uint32_t* block) {
  const uint32_t residue = token ^ key;
  if ((residue >> residueBits) != 0) return BlockFault::topBits;
  if (residue >= cipherModulus) return BlockFault::modulus;
  *block = residueRoot(residue);
  return *block < blockLimit ? BlockFault::none : BlockFault::wideRoot;
}

size_t decodeBlocks(const uint32_t* tokens, size_t count, uint32_t key,
                    unsigned char* out, BlockFault* fault,
                    uint32_t* faultBlock) {
  RootCache* cache = threadCache();
  uint32_t missAt[batchTokens];
  uint32_t missResidues[batchTokens];
  uint32_t missRoots[batchTokens];
  for (size_t done = 0; done < count;) {
    const size_t n = count - done < batchTokens ? count - done : batchTokens;
    const uint32_t* in = tokens + done;
    unsigned char* at = out + blockBytes * done;
    // Up to the first residue out of range: the blocks that the cache
    // holds, written four bytes at a time (the fourth is the next block's
    // or spare room), and the misses, to be written in their places.
    size_t valid = 0, misses = 0;
    if (cache != nullptr && cache->inUse()) {
      for (; valid < n; ++valid) {
        const uint32_t residue = in[valid] ^ key;
        if (residue >= cipherModulus) break;  // also bits 25 to 31 set
        const uint32_t entry = cache->entry(residue);
        const uint32_t bytes = inMemoryOrder(entry & (blockLimit - 1));
        std::memcpy(at + blockBytes * valid, &bytes, 4);
        missAt[misses] = static_cast<uint32_t>(valid);
        missResidues[misses] = residue;
        misses += (entry >> 24) != RootCache::tag(residue) ? 1 : 0;
      }
      cache->missed(misses, valid);
    } else {
      for (; valid < n; ++valid) {
        const uint32_t residue = in[valid] ^ key;
        if (residue >= cipherModulus) break;
        missAt[valid] = static_cast<uint32_t>(valid);
        missResidues[valid] = residue;
      }
      misses = valid;
    }
    residueRoots(missResidues, missRoots, misses);
    for (size_t j = 0; j < misses; ++j) {
      const uint32_t block = missRoots[j];
      const size_t i = missAt[j];
      if (block >= blockLimit) {
        *fault = BlockFault::wideRoot;
        *faultBlock = block;
        return done + i;
      }
      if (cache != nullptr) cache->keep(missResidues[j], block);
      at[blockBytes * i] = static_cast<unsigned char>(block >> 16);
      at[blockBytes * i + 1] = static_cast<unsigned char>(block >> 8);
      at[blockBytes * i + 2] = static_cast<unsigned char>(block);
    }
    if (valid < n) {
      uint32_t block = 0;
      *fault = decodeBlock(in[valid], key, &block);
      *faultBlock = 0;
      return done + valid;
    }
    done += n;
  }
  *fault = BlockFault::none;
  return count;
}

}  // namespace dnc
