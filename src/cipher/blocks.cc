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

// The plain path: for the blocks before the first line start and after the
// last whole line, and for big-endian processors.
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

#if DNC_LITTLE_ENDIAN

// Lines encoded together: the blocks are gathered, their tokens found in
// one batch and then written, so that each stage runs as a tight loop.
constexpr size_t batchLines = 64;
constexpr size_t batchBlocks = batchLines * tokensPerLine;
// Room for the vector formatter, which works in eights.
constexpr size_t batchRoom = batchBlocks + 8;

// Keys from exactKeyLimit up give tokens of eight digits: a word holds the
// digits, and the space follows. Smaller keys give at most seven digits: a
// word holds the digits and the space.
bool wideTokens(uint32_t key) { return key >= exactKeyLimit; }

// words[i] and lengths[i] for the tokens of powers[i] ^ key, i < n.
// REQUIRES: the arrays hold n rounded up to a multiple of 8 entries.
void formatTokens(PowerKernel kernel, uint32_t key, const uint32_t* powers,
                  size_t n, uint64_t* words, uint32_t* lengths) {
  if (wideTokens(key)) {
    for (size_t i = 0; i < n; ++i) {
      words[i] = hexEight(powers[i] ^ key);
      lengths[i] = 9;
    }
    return;
  }
#if DNC_HAVE_AVX2_KERNEL
  if (kernel == PowerKernel::avx2) {
    shortTokensAvx2(powers, n, key, words, lengths);
    return;
  }
#endif
  (void)kernel;
  for (size_t i = 0; i < n; ++i) {
    size_t length;
    words[i] = shortToken(powers[i] ^ key, &length);
    lengths[i] = static_cast<uint32_t>(length);
  }
}

// The finished tokens of recently seen blocks under one key, direct-mapped.
// Text repeats its blocks so often that most of its tokens come from here;
// random bytes almost never repeat, and then the cache is bypassed for a
// while so that they pay little for the lookups.
class TokenCache {
 public:
  TokenCache() { clear(0); }

  // words[i] and lengths[i] for the tokens of blocks[i] under key, i < n.
  // REQUIRES: n <= batchBlocks; blocks[i] < 2^24; the arrays hold batchRoom
  // entries.
  void tokens(PowerKernel kernel, uint32_t key, const uint32_t* blocks,
              size_t n, uint64_t* words, uint32_t* lengths) {
    if (key != key_) clear(key);
    uint32_t powers[batchRoom] = {};
    if (bypass_ != 0) {
      --bypass_;
      blockPowersWith(kernel, blocks, powers, n);
      formatTokens(kernel, key, powers, n, words, lengths);
      return;
    }
    // The mixing is a bijection of the 24-bit blocks, so index and tag
    // together name the block; a tag word without the valid bit matches
    // nothing.
    uint32_t missAt[batchBlocks];
    uint32_t missBlocks[batchRoom] = {};
    size_t misses = 0;
    for (size_t i = 0; i < n; ++i) {
      const uint32_t mixed = mix(blocks[i]);
      const uint32_t at = mixed >> tagBits;
      const uint32_t tag = tags_[at];
      words[i] = words_[at];
      lengths[i] = tag >> lengthShift;
      missAt[misses] = static_cast<uint32_t>(i);
      missBlocks[misses] = blocks[i];
      misses += (tag & tagMask) != ((mixed & blockTagMask) | validBit) ? 1 : 0;
    }
    if (misses == 0) return;
    uint64_t missWords[batchRoom];
    uint32_t missLengths[batchRoom];
    blockPowersWith(kernel, missBlocks, powers, misses);
    for (size_t j = misses; j < batchRoom; ++j) powers[j] = 0;
    formatTokens(kernel, key, powers, misses, missWords, missLengths);
    for (size_t j = 0; j < misses; ++j) {
      const uint32_t mixed = mix(missBlocks[j]);
      const uint32_t at = mixed >> tagBits;
      words[missAt[j]] = missWords[j];
      lengths[missAt[j]] = missLengths[j];
      words_[at] = missWords[j];
      tags_[at] =
          (mixed & blockTagMask) | validBit | (missLengths[j] << lengthShift);
    }
    if (misses * 4 > n * 3) bypass_ = bypassBatches;
  }

 private:
  static constexpr unsigned indexBits = 16;
  static constexpr unsigned tagBits = 24 - indexBits;
  static constexpr uint32_t blockTagMask = (1u << tagBits) - 1;
  static constexpr uint32_t validBit = 1u << tagBits;
  static constexpr uint32_t tagMask = blockTagMask | validBit;
  static constexpr unsigned lengthShift = tagBits + 1;
  static constexpr unsigned bypassBatches = 64;

  static uint32_t mix(uint32_t block) {
    return (block * 0x5BD1E9u) & 0xFFFFFF;  // odd: a bijection mod 2^24
  }

  void clear(uint32_t key) {
    key_ = key;
    std::memset(tags_, 0, sizeof tags_);
    bypass_ = 0;
  }

  uint32_t key_;
  unsigned bypass_;
  uint32_t tags_[1u << indexBits];
  uint64_t words_[1u << indexBits];
};

// The calling thread's cache, made on first use; null if memory ran out,
// and then every token is computed.
TokenCache* threadCache() {
  thread_local std::unique_ptr<TokenCache> cache(new (std::nothrow) TokenCache);
  return cache.get();
}

// Writes lines whole lines of tokens with their line feeds and returns the
// end.
char* writeLines(uint32_t key, const uint64_t* words, const uint32_t* lengths,
                 size_t lines, char* p) {
  if (wideTokens(key)) {
    for (size_t line = 0; line < lines; ++line, words += tokensPerLine) {
      for (unsigned t = 0; t < tokensPerLine; ++t) {
        std::memcpy(p, &words[t], 8);
        p[8] = ' ';
        p += 9;
      }
      *p++ = '\n';
    }
    return p;
  }
  for (size_t line = 0; line < lines; ++line) {
    for (unsigned t = 0; t < tokensPerLine; ++t, ++words, ++lengths) {
      std::memcpy(p, words, 8);
      p += *lengths;
    }
    *p++ = '\n';
  }
  return p;
}

#endif  // DNC_LITTLE_ENDIAN

}  // namespace

size_t encodeBlocks(const unsigned char* text, size_t blocks,
                    uint64_t firstToken, uint32_t key, char* out) {
  return encodeBlocksWith(chosenPowerKernel(), text, blocks, firstToken, key,
                          out);
}

size_t encodeBlocksWith(PowerKernel kernel, const unsigned char* text,
                        size_t blocks, uint64_t firstToken, uint32_t key,
                        char* out) {
#if DNC_LITTLE_ENDIAN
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
  TokenCache* cache = threadCache();
  uint32_t blockValues[batchRoom] = {};
  uint64_t words[batchRoom];
  uint32_t lengths[batchRoom];
  while (blocks >= tokensPerLine) {
    const size_t lines = blocks / tokensPerLine < batchLines
                             ? blocks / tokensPerLine
                             : batchLines;
    const size_t n = lines * tokensPerLine;
    for (size_t i = 0; i < n; ++i) blockValues[i] = blockAt(text + 3 * i);
    if (cache != nullptr) {
      cache->tokens(kernel, key, blockValues, n, words, lengths);
    } else {
      uint32_t powers[batchRoom] = {};
      blockPowersWith(kernel, blockValues, powers, n);
      formatTokens(kernel, key, powers, n, words, lengths);
    }
    p = writeLines(key, words, lengths, lines, p);
    text += n * blockBytes;
    blocks -= n;
    firstToken += n;
  }
  p = encodeSingly(text, blocks, firstToken, key, p);
  return static_cast<size_t>(p - out);
#else
  (void)kernel;
  return static_cast<size_t>(encodeSingly(text, blocks, firstToken, key, out) -
                             out);
#endif
}

}  // namespace dnc
