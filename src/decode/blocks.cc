#include "decode/blocks.h"

#include <cstring>
#include <memory>
#include <new>

#include "cipher/block_power.h"
#include "dnc/format.h"

namespace dnc {

namespace {

// Tokens decoded together: the residues are checked, their roots found in
// one batch and then written, so that each stage runs as a tight loop.
constexpr size_t batchTokens = 512;

// The roots of recently seen residues, direct-mapped: text repeats its
// blocks, and so the cipher text its tokens. When the hit rate is low the
// cache is bypassed for a while, so that random data pays little for it.
class RootCache {
 public:
  RootCache() { std::memset(entries_, 0, sizeof entries_); }

  // roots[i] = residueRoot(residues[i]) for i < n.
  // REQUIRES: n <= batchTokens, residues[i] < cipherModulus.
  void roots(const uint32_t* residues, uint32_t* roots, size_t n) {
    if (bypass_ != 0) {
      --bypass_;
      residueRoots(residues, roots, n);
      return;
    }
    // An entry holds the residue plus one (0 is empty) above its root.
    uint32_t missAt[batchTokens];
    uint32_t missResidues[batchTokens];
    size_t misses = 0;
    for (size_t i = 0; i < n; ++i) {
      const uint64_t entry = entries_[indexOf(residues[i])];
      roots[i] = static_cast<uint32_t>(entry);
      missAt[misses] = static_cast<uint32_t>(i);
      missResidues[misses] = residues[i];
      misses += (entry >> 32) != uint64_t{residues[i]} + 1 ? 1 : 0;
    }
    if (misses == 0) return;
    uint32_t missRoots[batchTokens];
    residueRoots(missResidues, missRoots, misses);
    for (size_t j = 0; j < misses; ++j) {
      roots[missAt[j]] = missRoots[j];
      entries_[indexOf(missResidues[j])] =
          ((uint64_t{missResidues[j]} + 1) << 32) | missRoots[j];
    }
    if (misses * 4 > n * 3) bypass_ = bypassBatches;
  }

 private:
  static constexpr unsigned indexBits = 16;
  static constexpr unsigned bypassBatches = 64;

  static uint32_t indexOf(uint32_t residue) {
    return (residue * 0x9E3779B1u) >> (32 - indexBits);
  }

  uint64_t entries_[1u << indexBits];
  unsigned bypass_ = 0;
};

// The calling thread's cache, made on first use; null if memory ran out,
// and then every root is computed.
RootCache* threadCache() {
  thread_local std::unique_ptr<RootCache> cache(new (std::nothrow) RootCache);
  return cache.get();
}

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
  uint32_t residues[batchTokens];
  uint32_t roots[batchTokens];
  for (size_t done = 0; done < count;) {
    const size_t n = count - done < batchTokens ? count - done : batchTokens;
    // The residues up to the first that is out of range.
    size_t valid = 0;
    while (valid < n) {
      const uint32_t residue = tokens[done + valid] ^ key;
      if (residue >= cipherModulus) break;  // also bits 25 to 31 set
      residues[valid++] = residue;
    }
    if (cache != nullptr) {
      cache->roots(residues, roots, valid);
    } else {
      residueRoots(residues, roots, valid);
    }
    for (size_t i = 0; i < valid; ++i, out += 3) {
      const uint32_t block = roots[i];
      if (block >= blockLimit) {
        *fault = BlockFault::wideRoot;
        *faultBlock = block;
        return done + i;
      }
      out[0] = static_cast<unsigned char>(block >> 16);
      out[1] = static_cast<unsigned char>(block >> 8);
      out[2] = static_cast<unsigned char>(block);
    }
    if (valid < n) {
      uint32_t block = 0;
      *fault = decodeBlock(tokens[done + valid], key, &block);
      *faultBlock = 0;
      return done + valid;
    }
    done += n;
  }
  *fault = BlockFault::none;
  return count;
}

}  // namespace dnc
