#include "cipher/blocks.h"

#include <cstring>
#include <memory>
#include <new>

#include "cipher/block_power.h"
#include "cipher/power_kernels.h"
#include "cipher/token.h"
#include "dnc/format.h"

namespace dnc {

namespace {

// Lines encoded together: the blocks are gathered, their powers found in
// one batch and then formatted, so that each stage runs as a tight loop.
constexpr size_t batchLines = 64;
constexpr size_t batchBlocks = batchLines * tokensPerLine;

uint32_t blockAt(const unsigned char* text) {
  return (uint32_t{text[0]} << 16) | (uint32_t{text[1]} << 8) |
         uint32_t{text[2]};
}

// The powers of recently seen blocks, direct-mapped. Text repeats its
// blocks so often that most of its powers come from here; random bytes
// almost never repeat, and then the cache is bypassed for a while so that
// they pay little for the lookups.
class PowerCache {
 public:
  PowerCache() { std::memset(entries_, 0xFF, sizeof entries_); }

  // powers[i] = blockPower(blocks[i]) for i < n. REQUIRES: n <=
  // batchBlocks, blocks[i] < 2^24.
  void powers(PowerKernel kernel, const uint32_t* blocks, uint32_t* powers,
              size_t n) {
    if (bypass_ != 0) {
      --bypass_;
      blockPowersWith(kernel, blocks, powers, n);
      return;
    }
    // An entry holds the low tagBits of the mixed block above the 25-bit
    // power; the mixing is a bijection of the 24-bit blocks, so index and
    // tag together name the block. An empty entry (all ones) matches no
    // tag, as its power field is above every power.
    uint32_t missAt[batchBlocks];
    uint32_t missBlocks[batchBlocks];
    size_t misses = 0;
    for (size_t i = 0; i < n; ++i) {
      const uint32_t mixed = mix(blocks[i]);
      const uint32_t found =
          entries_[mixed >> tagBits] ^ ((mixed & tagMask) << residueBits);
      powers[i] = found;
      missAt[misses] = static_cast<uint32_t>(i);
      missBlocks[misses] = blocks[i];
      misses += found >= powerMask ? 1 : 0;
    }
    if (misses == 0) return;
    uint32_t missPowers[batchBlocks];
    blockPowersWith(kernel, missBlocks, missPowers, misses);
    for (size_t j = 0; j < misses; ++j) {
      const uint32_t mixed = mix(missBlocks[j]);
      powers[missAt[j]] = missPowers[j];
      entries_[mixed >> tagBits] =
          ((mixed & tagMask) << residueBits) | missPowers[j];
    }
    if (misses * 4 > n * 3) bypass_ = bypassBatches;
  }

 private:
  static constexpr unsigned indexBits = 17;
  static constexpr unsigned tagBits = 24 - indexBits;
  static constexpr uint32_t tagMask = (1u << tagBits) - 1;
  static constexpr uint32_t powerMask = (1u << residueBits) - 1;
  static constexpr unsigned bypassBatches = 64;
  static_assert(tagBits + residueBits == 32);
  static_assert(cipherModulus < powerMask);

  static uint32_t mix(uint32_t block) {
    return (block * 0x5BD1E9u) & 0xFFFFFF;  // odd: a bijection mod 2^24
  }

  uint32_t entries_[1u << indexBits];
  unsigned bypass_ = 0;
};

// The calling thread's cache, made on first use; null if memory ran out,
// and then every power is computed.
PowerCache* threadCache() {
  thread_local std::unique_ptr<PowerCache> cache(new (std::nothrow) PowerCache);
  return cache.get();
}

// Writes lines whole lines of tokens (each power XOR key) with their line
// feeds and returns the end. REQUIRES: powers holds lines * tokensPerLine
// values, rounded up to a multiple of 8 entries.
char* formatLines(PowerKernel kernel, const uint32_t* powers, size_t lines,
                  uint32_t key, char* p) {
#if DNC_HAVE_AVX2_KERNEL
  if (kernel == PowerKernel::avx2 && key < exactKeyLimit) {
    uint64_t words[batchBlocks];
    uint32_t lengths[batchBlocks];
    shortTokensAvx2(powers, lines * tokensPerLine, key, words, lengths);
    for (size_t line = 0, i = 0; line < lines; ++line) {
      for (unsigned t = 0; t < tokensPerLine; ++t, ++i) {
        std::memcpy(p, &words[i], 8);
        p += lengths[i];
      }
      *p++ = '\n';
    }
    return p;
  }
#endif
  (void)kernel;
#if DNC_LITTLE_ENDIAN
  if (key >= exactKeyLimit) {
    // Then every token has eight digits: the key's top bits show.
    for (size_t line = 0; line < lines; ++line, powers += tokensPerLine) {
      for (unsigned t = 0; t < tokensPerLine; ++t) {
        const uint64_t digits = hexEight(powers[t] ^ key);
        std::memcpy(p, &digits, 8);
        p[8] = ' ';
        p += 9;
      }
      *p++ = '\n';
    }
    return p;
  }
  for (size_t line = 0; line < lines; ++line, powers += tokensPerLine) {
    for (unsigned t = 0; t < tokensPerLine; ++t) {
      size_t length;
      const uint64_t token = shortToken(powers[t] ^ key, &length);
      std::memcpy(p, &token, 8);
      p += length;
    }
    *p++ = '\n';
  }
  return p;
#else
  for (size_t line = 0; line < lines; ++line, powers += tokensPerLine) {
    for (unsigned t = 0; t < tokensPerLine; ++t) {
      p += writeToken(powers[t] ^ key, p);
    }
    *p++ = '\n';
  }
  return p;
#endif
}

// The plain path for the blocks before the first line start and after the
// last whole line.
char* encodeSingly(const unsigned char* text, size_t blocks,
                   uint64_t firstToken, uint32_t key, char* p) {
  unsigned column = static_cast<unsigned>(firstToken % tokensPerLine);
  for (size_t i = 0; i < blocks; ++i, text += blockBytes) {
    p += writeToken(blockPower(blockAt(text)) ^ key, p);
    if (column == 0) *p++ = '\n';
    if (++column == tokensPerLine) column = 0;
  }
  return p;
}

}  // namespace

size_t encodeBlocks(const unsigned char* text, size_t blocks,
                    uint64_t firstToken, uint32_t key, char* out) {
  return encodeBlocksWith(chosenPowerKernel(), text, blocks, firstToken, key,
                          out);
}

size_t encodeBlocksWith(PowerKernel kernel, const unsigned char* text,
                        size_t blocks, uint64_t firstToken, uint32_t key,
                        char* out) {
  // Tokens up to the end of the current line; the next starts a line.
  const size_t head = static_cast<size_t>(
      (tokensPerLine - (firstToken - 1) % tokensPerLine) % tokensPerLine);
  if (blocks < head + tokensPerLine) {
    return static_cast<size_t>(
        encodeSingly(text, blocks, firstToken, key, out) - out);
  }
  char* p = encodeSingly(text, head, firstToken, key, out);
  text += head * blockBytes;
  blocks -= head;
  firstToken += head;
  PowerCache* cache = threadCache();
  static_assert(batchBlocks % 8 == 0);
  uint32_t blockValues[batchBlocks];
  uint32_t powers[batchBlocks] = {};
  while (blocks >= tokensPerLine) {
    const size_t lines = blocks / tokensPerLine < batchLines
                             ? blocks / tokensPerLine
                             : batchLines;
    const size_t n = lines * tokensPerLine;
    for (size_t i = 0; i < n; ++i) blockValues[i] = blockAt(text + 3 * i);
    if (cache != nullptr) {
      cache->powers(kernel, blockValues, powers, n);
    } else {
      blockPowersWith(kernel, blockValues, powers, n);
    }
    p = formatLines(kernel, powers, lines, key, p);
    text += n * blockBytes;
    blocks -= n;
    firstToken += n;
  }
  p = encodeSingly(text, blocks, firstToken, key, p);
  return static_cast<size_t>(p - out);
}

}  // namespace dnc
