#include "decode/decode_blocks.h"

#include <memory>
#include <new>

#include "base/direct_mapped_cache.h"
#include "cipher/block_power.h"
#include "decode/grammar.h"
#include "dnc/format.h"

namespace dnc {

namespace {

// Tokens decoded together: the residues are checked, their roots found in
// one batch and then written, so that each stage runs as a tight loop.
constexpr size_t batchTokens = 512;

// The roots of recently seen residues: text repeats its blocks, and so the
// cipher text its tokens.
using RootCache = DirectMappedCache<uint32_t, 16, batchTokens>;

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
      cache->lookup(residues, roots, valid,
                    [](const uint32_t* in, uint32_t* out, size_t n) {
                      residueRoots(in, out, n);
                    });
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

namespace {

std::string blockFaultMessage(BlockFault fault, uint32_t token, uint32_t key,
                              uint32_t block) {
  switch (fault) {
    case BlockFault::topBits:
      return "token does not decode: its bits 25 to 31 differ from the key's";
    case BlockFault::modulus:
      return "token does not decode: token XOR key is " +
             hexValue(token ^ key) + ", not below the modulus";
    case BlockFault::wideRoot:
      return "token does not decode: it gives the block " + hexValue(block) +
             ", which is wider than 24 bits";
    case BlockFault::none:
      break;
  }
  return "token does not decode";
}

}  // namespace

Status blockFaultStatus(uint64_t token, uint32_t value, uint64_t column,
                        uint32_t key, BlockFault fault, uint32_t block) {
  return Status(ErrorCode::malformed,
                blockFaultMessage(fault, value, key, block),
                Position{(token - 1) / tokensPerLine + 1, column, token});
}

}  // namespace dnc
