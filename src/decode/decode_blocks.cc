#include "decode/decode_blocks.h"

#include <sys/mman.h>

#include <cstring>
#include <new>

#include "base/platform.h"
#include "base/thread_cache.h"
#include "cipher/block_power.h"
#include "decode/root_cache.h"
#include "dnc/format.h"

namespace dnc {

namespace {

// Tokens decoded together: the residues are checked and looked up, the
// roots of the misses found in one batch, and then the blocks written, so
// that each stage runs as a tight loop.
constexpr size_t batchTokens = 512;

// A thread makes its cache once it has decoded this many tokens: clearing
// and touching the cache's pages costs what computing the roots of a few
// thousand tokens costs, more than a small file would save.
constexpr uint64_t cacheAfterTokens = 8192;

constexpr size_t cacheBytes = (size_t{1} << RootCache::indexBits) * 4;

// The three bytes of a block, most significant first, in the first three
// bytes of the word as memory holds it.
uint32_t inMemoryOrder(uint32_t block) {
#if DNC_LITTLE_ENDIAN
  return __builtin_bswap32(block << 8);
#else
  return block << 8;
#endif
}

// The calling thread's cache, made once the thread has decoded
// cacheAfterTokens tokens, counting the count about to be decoded; null
// before, or if memory ran out, and then every root is computed.
RootCache* threadCache(size_t count) {
  // A count without a destructor: no allocation for the thread's first use.
  thread_local uint64_t tokens = 0;
  if (tokens <= cacheAfterTokens) {
    tokens += count;
    if (tokens <= cacheAfterTokens) return nullptr;
  }
  RootCache* const cache = ThreadCache<RootCache>::get();
  return cache != nullptr && cache->ok() ? cache : nullptr;
}

}  // namespace

RootCache::RootCache() {
  void* p = ::mmap(nullptr, cacheBytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p != MAP_FAILED) entries_ = static_cast<uint32_t*>(p);
}

RootCache::~RootCache() {
  if (entries_ != nullptr) ::munmap(entries_, cacheBytes);
}

size_t lookupRoots(InstructionSet set, const RootCache& cache,
                   const uint32_t* tokens, size_t n, uint32_t key,
                   unsigned char* out, RootMisses* misses) {
  size_t i = 0;
#if DNC_HAVE_AVX2_KERNEL
  if (set == InstructionSet::avx2) {
    i = lookupRootsAvx2(cache.entries(), tokens, n, key, out, misses);
  }
#endif
  (void)set;
  const uint32_t* entries = cache.entries();
  size_t count = misses->count, empty = misses->empty;
  for (; i < n; ++i) {
    const uint32_t residue = tokens[i] ^ key;
    if (residue >= cipherModulus) break;  // also bits 25 to 31 set
    const uint32_t entry = entries[residue & RootCache::indexMask];
    const uint32_t bytes = inMemoryOrder(entry & (blockLimit - 1));
    std::memcpy(out + blockBytes * i, &bytes, 4);
    misses->at[count] = static_cast<uint32_t>(i);
    misses->residues[count] = residue;
    const bool miss = (entry >> 24) != RootCache::tag(residue);
    count += miss ? 1 : 0;
    empty += miss && entry == 0 ? 1 : 0;
  }
  misses->count = count;
  misses->empty = empty;
  return i;
}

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
  return decodeBlocksWith(chosenInstructionSet(), tokens, count, key, out,
                          fault, faultBlock);
}

size_t decodeBlocksWith(InstructionSet set, const uint32_t* tokens,
                        size_t count, uint32_t key, unsigned char* out,
                        BlockFault* fault, uint32_t* faultBlock) {
  RootCache* cache = threadCache(count);
  uint32_t missAt[batchTokens];
  uint32_t missResidues[batchTokens];
  uint32_t missRoots[batchTokens];
  for (size_t done = 0; done < count;) {
    const size_t n = count - done < batchTokens ? count - done : batchTokens;
    const uint32_t* in = tokens + done;
    unsigned char* at = out + blockBytes * done;
    // Up to the first residue out of range: the blocks that the cache
    // holds, and the misses, to be written in their places.
    size_t valid = 0;
    RootMisses misses{missAt, missResidues};
    if (cache != nullptr && cache->inUse()) {
      valid = lookupRoots(set, *cache, in, n, key, at, &misses);
      cache->missed(misses.count, misses.empty, valid);
    } else {
      for (; valid < n; ++valid) {
        const uint32_t residue = in[valid] ^ key;
        if (residue >= cipherModulus) break;
        missAt[valid] = static_cast<uint32_t>(valid);
        missResidues[valid] = residue;
      }
      misses.count = valid;
    }
    residueRootsWith(set, missResidues, missRoots, misses.count);
    for (size_t j = 0; j < misses.count; ++j) {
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
