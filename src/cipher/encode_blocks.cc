#include "cipher/encode_blocks.h"

#include <atomic>
#include <cstring>
#include <new>
#include <optional>

#include "base/direct_mapped_cache.h"
#include "base/thread_cache.h"
#include "cipher/block_power.h"
#include "cipher/kernels.h"
#include "cipher/token.h"
#include "cipher/token_table.h"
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

// Lines encoded together: without a table the blocks are gathered, their
// tokens found in one batch and then written, so that each stage runs as a
// tight loop; with one, a batch is the unit in which random bytes are told
// from text.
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
void formatTokens(InstructionSet set, uint32_t key, const uint32_t* powers,
                  size_t n, uint64_t* words, uint32_t* lengths) {
  if (wideTokens(key)) {
    for (size_t i = 0; i < n; ++i) {
      words[i] = hexEight(powers[i] ^ key);
      lengths[i] = 9;
    }
    return;
  }
#if DNC_HAVE_AVX2_KERNEL
  if (set == InstructionSet::avx2) {
    shortTokensAvx2(powers, n, key, words, lengths);
    return;
  }
#endif
  (void)set;
  for (size_t i = 0; i < n; ++i) {
    size_t length;
    words[i] = shortToken(powers[i] ^ key, &length);
    lengths[i] = static_cast<uint32_t>(length);
  }
}

// The tokens of blocks[i], i < n, computed.
void computeTokens(InstructionSet set, uint32_t key, const uint32_t* blocks,
                   size_t n, uint64_t* words, uint32_t* lengths) {
  uint32_t powers[batchRoom] = {};
  blockPowersWith(set, blocks, powers, n);
  formatTokens(set, key, powers, n, words, lengths);
}

// Where a batch's tokens come from: their finished words in words[i], and
// the lengths in lengths[i] or, with lengthsFromWords, to be read from the
// words.
class Tokens {
 public:
  virtual ~Tokens() = default;
  // REQUIRES: n <= batchBlocks; blocks[i] < 2^24; the arrays hold batchRoom
  // entries.
  virtual void find(InstructionSet set, uint32_t key, const uint32_t* blocks,
                    size_t n, uint64_t* words, uint32_t* lengths) = 0;
  bool lengthsFromWords = false;
};

// Every token computed.
class ComputedTokens : public Tokens {
 public:
  void find(InstructionSet set, uint32_t key, const uint32_t* blocks, size_t n,
            uint64_t* words, uint32_t* lengths) override {
    computeTokens(set, key, blocks, n, words, lengths);
  }
};

// The finished tokens of recently seen blocks under one key, for each
// thread.
class CachedTokens : public Tokens {
 public:
  CachedTokens() { lengthsFromWords = true; }
  void find(InstructionSet set, uint32_t key, const uint32_t* blocks, size_t n,
            uint64_t* words, uint32_t*) override {
    if (key != key_) {
      cache_.clear();
      key_ = key;
    }
    cache_.lookup(
        blocks, words, n,
        [&](const uint32_t* missBlocks, uint64_t* missWords, size_t misses) {
          uint32_t missLengths[batchRoom];
          computeTokens(set, key, missBlocks, misses, missWords, missLengths);
        });
  }

 private:
  uint32_t key_ = 0;
  DirectMappedCache<uint64_t, 16, batchBlocks> cache_;
};

// The calling thread's cache, made on first use; null if memory ran out.
CachedTokens* threadCache() { return ThreadCache<CachedTokens>::get(); }

// Random bytes almost never repeat a block: storing their tokens would
// only fill pages, and looking them up costs more than it saves. A batch of
// lines looks random when it misses in more than three quarters of its
// blocks and fewer than one in randomRepeats of its blocks repeats a missed
// block of the batch (in text one in ten and more do, in random bytes
// almost none). Then the calling thread computes the tokens of the next
// tableBypassBatches batches without the table, and the batch after them,
// like a thread's first batch, stores tokens only in pages that hold tokens
// already, until a batch does not look random.
constexpr unsigned tableBypassBatches = 64;
constexpr size_t randomRepeats = 64;

// What a thread has seen of the blocks in the table.
struct TableState {
  unsigned bypass = 0;       // batches to go without the table
  bool lookedRandom = true;  // the last batch, or there was none
};

// How many of blocks[i], i < n, are equal to one before them.
// REQUIRES: n <= batchBlocks.
size_t repeatsIn(const uint32_t* blocks, size_t n) {
  constexpr unsigned slotBits = 11;
  constexpr size_t slots = size_t{1} << slotBits;
  static_assert(slots >= 2 * batchBlocks);
  uint32_t seen[slots] = {};  // block + 1, or 0 for a free slot
  size_t repeats = 0;
  for (size_t i = 0; i < n; ++i) {
    size_t at = (blocks[i] * 0x9E3779B1u) >> (32 - slotBits);
    while (seen[at] != 0 && seen[at] != blocks[i] + 1) at = (at + 1) % slots;
    repeats += seen[at] != 0 ? 1 : 0;
    seen[at] = blocks[i] + 1;
  }
  return repeats;
}

// The block of the three bytes at text + 3 * t, in a line of text: four
// bytes loaded at once, never one outside the line's 30. REQUIRES: t <
// tokensPerLine.
inline uint32_t lineBlockAt(const unsigned char* text, unsigned t) {
  uint32_t x;
  if (t == 0) {
    std::memcpy(&x, text, 4);
    return __builtin_bswap32(x) >> 8;
  }
  std::memcpy(&x, text + 3 * t - 1, 4);
  return __builtin_bswap32(x) & 0xFFFFFF;
}

// Writes lines whole lines of tokens with their line feeds and returns the
// end.
char* writeLines(uint32_t key, const uint64_t* words, const uint32_t* lengths,
                 bool lengthsFromWords, size_t lines, char* p) {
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
  if (lengthsFromWords) {
    for (size_t line = 0; line < lines; ++line) {
      for (unsigned t = 0; t < tokensPerLine; ++t, ++words) {
        std::memcpy(p, words, 8);
        p += shortTokenLength(*words);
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

// The rest of a batch of lines from its first line with a token not in
// table on: the words of all its blocks looked up, the missing tokens
// computed in one batch (so that a table that is still filling costs what
// the thread cache costs), stored, and the lines written. Returns the end,
// and appends the blocks whose tokens were computed to missed, adding
// their number to *misses. REQUIRES: lines <= batchLines.
char* tableRest(InstructionSet set, TokenTable& table, uint32_t key,
                const unsigned char* text, size_t lines, bool newPages,
                uint32_t* missed, size_t* misses, char* p) {
  const size_t n = lines * tokensPerLine;
  uint32_t blocks[batchRoom];
  uint64_t words[batchRoom];
  for (size_t i = 0; i < n; ++i) {
    blocks[i] = blockAt(text + blockBytes * i);
    words[i] = table.load(blocks[i]);
  }
  uint32_t missBlocks[batchRoom] = {};
  uint32_t missAt[batchBlocks];
  size_t m = 0;
  for (size_t i = 0; i < n; ++i) {
    missAt[m] = static_cast<uint32_t>(i);
    missBlocks[m] = blocks[i];
    m += words[i] == 0 ? 1 : 0;
  }
  missBlocks[m] = 0;  // the one stored past the last miss above
  uint64_t missWords[batchRoom];
  uint32_t missLengths[batchRoom];
  computeTokens(set, key, missBlocks, m, missWords, missLengths);
  for (size_t j = 0; j < m; ++j) {
    words[missAt[j]] = missWords[j];
    table.store(missBlocks[j], missWords[j], newPages);
    missed[*misses + j] = missBlocks[j];
  }
  *misses += m;
  return writeLines(key, words, nullptr, true, lines, p);
}

// Encodes lines whole lines of blocks, from a line start, with the tokens
// of table, one line at a time: the blocks of the next line are known, and
// their words fetched, while this one is written; from a line with a token
// not in the table on, as tableRest() does. Returns the end, and puts the
// blocks whose tokens were computed into missed (*misses of them).
// REQUIRES: lines <= batchLines; missed holds batchBlocks entries.
template <bool wide>
char* tableBatch(InstructionSet set, TokenTable& table, uint32_t key,
                 const unsigned char* text, size_t lines, bool newPages,
                 uint32_t* missed, size_t* misses, char* p) {
  uint32_t blocks[tokensPerLine];
  for (unsigned t = 0; t < tokensPerLine; ++t) {
    blocks[t] = lineBlockAt(text, t);
  }
  for (size_t line = 0; line < lines; ++line) {
    uint64_t words[tokensPerLine];
    uint64_t missing = 0;  // its top bit set where a word is 0
#pragma GCC unroll 10
    for (unsigned t = 0; t < tokensPerLine; ++t) {
      words[t] = table.load(blocks[t]);
      missing |= words[t] - 1;  // no token has its top bit set
    }
    if ((missing >> 63) != 0) {
      return tableRest(set, table, key, text, lines - line, newPages, missed,
                       misses, p);
    }
    text += lineTextBytes;
    if (line + 1 < lines) {
#pragma GCC unroll 10
      for (unsigned t = 0; t < tokensPerLine; ++t) {
        blocks[t] = lineBlockAt(text, t);
        table.prefetch(blocks[t]);
      }
    }
#pragma GCC unroll 10
    for (unsigned t = 0; t < tokensPerLine; ++t) {
      std::memcpy(p, &words[t], 8);
      if (wide) {
        p[8] = ' ';
        p += 9;
      } else {
        p += shortTokenLength(words[t]);
      }
    }
    *p++ = '\n';
  }
  return p;
}

// Encodes whole lines of blocks, from a line start, with tokens from
// tokens.
char* encodeLines(InstructionSet set, Tokens& tokens, uint32_t key,
                  const unsigned char* text, size_t lines, char* p) {
  uint32_t blockValues[batchRoom] = {};
  uint64_t words[batchRoom];
  uint32_t lengths[batchRoom];
  while (lines != 0) {
    const size_t batch = lines < batchLines ? lines : batchLines;
    const size_t n = batch * tokensPerLine;
    for (size_t i = 0; i < n; ++i) blockValues[i] = blockAt(text + 3 * i);
    tokens.find(set, key, blockValues, n, words, lengths);
    p = writeLines(key, words, lengths, tokens.lengthsFromWords, batch, p);
    text += n * blockBytes;
    lines -= batch;
  }
  return p;
}

// Encodes whole lines of blocks, from a line start, with the tokens of
// table, or without it while random bytes keep it off.
char* tableLines(InstructionSet set, TokenTable& table, uint32_t key,
                 const unsigned char* text, size_t lines, char* p) {
  thread_local TableState state;
  ComputedTokens computed;
  while (lines != 0) {
    const size_t batch = lines < batchLines ? lines : batchLines;
    if (state.bypass != 0) {
      --state.bypass;
      p = encodeLines(set, computed, key, text, batch, p);
    } else {
      const bool newPages = !state.lookedRandom;
      uint32_t missed[batchBlocks];
      size_t misses = 0;
      p = wideTokens(key) ? tableBatch<true>(set, table, key, text, batch,
                                             newPages, missed, &misses, p)
                          : tableBatch<false>(set, table, key, text, batch,
                                              newPages, missed, &misses, p);
      const size_t n = batch * tokensPerLine;
      state.lookedRandom =
          misses * 4 > n * 3 && repeatsIn(missed, misses) * randomRepeats < n;
      if (state.lookedRandom) state.bypass = tableBypassBatches;
    }
    text += batch * lineTextBytes;
    lines -= batch;
  }
  return p;
}

// The table's first pages cost more than they save on a little text (a
// megabyte of English touches a thousand of them): the process's table
// serves once the process has encoded this many blocks, a megabyte of
// text, which a stream encodes on its calling thread before its workers
// start.
constexpr uint64_t tableAfterBlocks = (uint64_t{1} << 20) / blockBytes;
std::atomic<uint64_t> processBlocks{0};

#endif  // DNC_LITTLE_ENDIAN

// encodeBlocksWith() with the tokens of the lines from table when it is not
// null, otherwise from store.
size_t encodeBlocksFrom(InstructionSet set, TokenStore store, TokenTable* table,
                        const unsigned char* text, size_t blocks,
                        uint64_t firstToken, uint32_t key, char* out) {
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
  const size_t lines = blocks / tokensPerLine;
  const size_t lineBlocks = lines * tokensPerLine;
  std::optional<TokenTableLease> lease;
  if (table == nullptr && store == TokenStore::processTable &&
      processBlocks.load(std::memory_order_relaxed) >= tableAfterBlocks) {
    table = lease.emplace(key).table();
  }
  processBlocks.fetch_add(blocks, std::memory_order_relaxed);
  // The thread's cache only where there is no table: it costs 768 KiB.
  CachedTokens* cache =
      table != nullptr || store == TokenStore::none ? nullptr : threadCache();
  if (table != nullptr) {
    p = tableLines(set, *table, key, text, lines, p);
  } else if (cache != nullptr) {
    p = encodeLines(set, *cache, key, text, lines, p);
  } else {
    ComputedTokens tokens;
    p = encodeLines(set, tokens, key, text, lines, p);
  }
  p = encodeSingly(text + lineBlocks * blockBytes, blocks - lineBlocks,
                   firstToken + lineBlocks, key, p);
  return static_cast<size_t>(p - out);
#else
  (void)set, (void)store, (void)table;
  return static_cast<size_t>(encodeSingly(text, blocks, firstToken, key, out) -
                             out);
#endif
}

}  // namespace

size_t encodeBlocks(const unsigned char* text, size_t blocks,
                    uint64_t firstToken, uint32_t key, char* out) {
  return encodeBlocksWith(chosenInstructionSet(), text, blocks, firstToken, key,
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

size_t encodeBlocksWith(InstructionSet set, const unsigned char* text,
                        size_t blocks, uint64_t firstToken, uint32_t key,
                        char* out) {
  return encodeBlocksWith(set, TokenStore::processTable, text, blocks,
                          firstToken, key, out);
}

size_t encodeBlocksWith(InstructionSet set, TokenStore store,
                        const unsigned char* text, size_t blocks,
                        uint64_t firstToken, uint32_t key, char* out) {
  return encodeBlocksFrom(set, store, nullptr, text, blocks, firstToken, key,
                          out);
}

size_t encodeBlocksWithTable(InstructionSet set, TokenTable& table,
                             const unsigned char* text, size_t blocks,
                             uint64_t firstToken, uint32_t key, char* out) {
  return encodeBlocksFrom(set, TokenStore::processTable, &table, text, blocks,
                          firstToken, key, out);
}

}  // namespace dnc
