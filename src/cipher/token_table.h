// The finished tokens of blocks under one key, in a table indexed by the
// whole block: one load finds a block's token, and every thread of the
// process shares what any of them has computed.
#ifndef DNC_CIPHER_TOKEN_TABLE_H_
#define DNC_CIPHER_TOKEN_TABLE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "dnc/format.h"

namespace dnc {

// 2^24 words of 8 bytes, 128 MiB of address space reserved without memory:
// a page costs memory only once a token is stored in it, and stores stop
// going to new pages once pageBudget pages hold tokens, so that text that
// touches many pages (many scripts, odd bytes) costs bounded memory. A word
// is 0 until its token is stored; a token is never 0.
//
// Loads and stores are relaxed atomic 8-byte accesses: every thread that
// stores a block's token stores the same word, so a load sees 0 or the
// token, and any thread may load and store at once.
class TokenTable {
 public:
  static constexpr size_t words = size_t{1} << 24;
  static constexpr size_t wordsPerPage = 512;  // of 4 KiB
  static constexpr size_t pages = words / wordsPerPage;

  // Reserves the address space; ok() is false if that failed.
  explicit TokenTable(size_t pageBudget);
  ~TokenTable();

  TokenTable(const TokenTable&) = delete;
  TokenTable& operator=(const TokenTable&) = delete;

  bool ok() const { return words_ != nullptr; }

  // The token word stored for block, or 0. REQUIRES: ok(); block < 2^24.
  uint64_t load(uint32_t block) const {
    return __atomic_load_n(&words_[block], __ATOMIC_RELAXED);
  }

  // Asks the processor to bring block's word closer. REQUIRES: ok();
  // block < 2^24.
  void prefetch(uint32_t block) const { __builtin_prefetch(&words_[block]); }

  // Stores word as block's token, unless its page holds no token yet and
  // newPage is false or the budget is spent (a few pages more when threads
  // race for the last ones). REQUIRES: ok(); block < 2^24; word != 0 is
  // block's token under the key of the table's tokens.
  void store(uint32_t block, uint64_t word, bool newPage) {
    const size_t page = block / wordsPerPage;
    std::atomic<uint64_t>& bits = pageBits_[page / 64];
    const uint64_t bit = uint64_t{1} << (page % 64);
    if ((bits.load(std::memory_order_relaxed) & bit) == 0 &&
        (!newPage || !admit(bits, bit))) {
      return;
    }
    __atomic_store_n(&words_[block], word, __ATOMIC_RELAXED);
  }

  // Pages that hold tokens.
  size_t pagesTouched() const {
    return touched_.load(std::memory_order_relaxed);
  }

  // Drops every token and gives the pages back. False if the pages could
  // not be dropped (the table is then unusable). REQUIRES: ok(); no other
  // thread uses the table.
  bool clear();

 private:
  bool admit(std::atomic<uint64_t>& bits, uint64_t bit);

  uint64_t* words_ = nullptr;
  const size_t pageBudget_;
  std::atomic<size_t> touched_{0};
  std::atomic<uint64_t> pageBits_[pages / 64] = {};
};

// The process's table for one key, shared by every thread that encodes
// under that key. While a lease is held the table keeps the key's tokens;
// when no lease is held, the next lease for another key clears it.
class TokenTableLease {
 public:
  // Takes the table for key: table() is null if the table is held for
  // another key, or cannot be had in this process (its address space could
  // not be reserved, or the address space is limited to less than the table
  // leaves room for).
  explicit TokenTableLease(uint32_t key);
  ~TokenTableLease();

  TokenTableLease(const TokenTableLease&) = delete;
  TokenTableLease& operator=(const TokenTableLease&) = delete;

  TokenTable* table() const { return table_; }

 private:
  TokenTable* table_ = nullptr;
};

}  // namespace dnc

#endif  // DNC_CIPHER_TOKEN_TABLE_H_
