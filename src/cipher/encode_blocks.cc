#include "cipher/encode_blocks.h"

#include <cstring>
#include <memory>
#include <new>

#include "base/direct_mapped_cache.h"
#include "cipher/block_power.h"
#include "cipher/kernels.h"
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

// The finished tokens of recently seen blocks under one key.
class TokenCache {
 public:
  // words[i] and lengths[i] for the tokens of blocks[i] under key, i < n.
  // REQUIRES: n <= batchBlocks; blocks[i] < 2^24; the arrays hold batchRoom
  // entries.
  void tokens(PowerKernel kernel, uint32_t key, const uint32_t* blocks,
              size_t n, uint64_t* words, uint32_t* lengths) {
    if (key != key_) {
      cache_.clear();
      key_ = key;
    }
    cache_.lookup(
        blocks, words, n,
        [&](const uint32_t* missBlocks, uint64_t* missWords, size_t misses) {
          uint32_t powers[batchRoom] = {};
          uint32_t missLengths[batchRoom];
          blockPowersWith(kernel, missBlocks, powers, misses);
          formatTokens(kernel, key, powers, misses, missWords, missLengths);
        });
    if (wideTokens(key)) return;  // every token is nine bytes
    for (size_t i = 0; i < n; ++i) lengths[i] = shortTokenLength(words[i]);
  }

 private:
  uint32_t key_ = 0;
  DirectMappedCache<uint64_t, 16, batchBlocks> cache_;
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

size_t encodePadded(const unsigned char* text, size_t size, uint64_t firstToken,
                    uint32_t key, char* out) {
  const size_t blocks = size / blockBytes;
  size_t n = encodeBlocks(text, blocks, firstToken, key, out);
  const size_t rest = size % blockBytes;
  if (rest != 0) {
    const unsigned char* tail = text + blocks * blockBytes;
    const unsigned char last[3] = {tail[0], rest > 1 ? tail[1] : padByte,
                                   padByte};
    n += encodeBlocks(last, 1, firstToken + blocks, key, out + n);
  }
  return n;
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
