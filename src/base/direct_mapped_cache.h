// A direct-mapped cache of values that are computed in batches from 32-bit
// keys: the encoder keeps the finished tokens of blocks in one, the decoder
// the blocks of residues. Text repeats its blocks so often that most values
// come from the cache; random data almost never repeats, and then the cache
// is bypassed for a while so that such data pays little for the lookups.
//
// The cache starts small and grows as it pays: a small input never clears
// more than a few pages for it, and a long text ends with the largest.
#ifndef DNC_BASE_DIRECT_MAPPED_CACHE_H_
#define DNC_BASE_DIRECT_MAPPED_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace dnc {

// REQUIRES of every key: key != UINT32_MAX (a tag is the key plus one, and 0
// marks an empty entry). MaxBatch bounds the n of one lookup(); the cache
// grows from 2^FirstIndexBits entries up to 2^MaxIndexBits.
template <class Value, unsigned MaxIndexBits, size_t MaxBatch,
          unsigned FirstIndexBits = 10>
class DirectMappedCache {
  static_assert(FirstIndexBits <= MaxIndexBits && MaxIndexBits < 32);

 public:
  // ok() is false if not even the first entries could be allocated.
  DirectMappedCache() { entries_ = allocate(FirstIndexBits); }

  DirectMappedCache(const DirectMappedCache&) = delete;
  DirectMappedCache& operator=(const DirectMappedCache&) = delete;

  bool ok() const { return entries_ != nullptr; }

  // The number of entries now.
  size_t size() const { return size_t{1} << bits_; }

  // Forgets every entry. REQUIRES: ok().
  void clear() {
    std::memset(entries_.get(), 0, size() * sizeof(Entry));
    bypass_ = 0;
  }

  // values[i] = the value of keys[i] for i < n: from the cache where it holds
  // keys[i], otherwise from compute(missKeys, missValues, misses), which
  // must set missValues[j] to the value of missKeys[j] for j < misses. The
  // arrays given to compute hold MaxBatch + slack entries, the slack ones
  // after the misses zero-filled keys, for kernels that work in groups.
  // REQUIRES: ok(); n <= MaxBatch.
  template <class Compute>
  void lookup(const uint32_t* keys, Value* values, size_t n,
              Compute&& compute) {
    uint32_t missKeys[MaxBatch + slack];
    Value missValues[MaxBatch + slack];
    if (bypass_ != 0) {
      --bypass_;
      std::memcpy(missKeys, keys, n * sizeof(uint32_t));
      std::memset(missKeys + n, 0, slack * sizeof(uint32_t));
      compute(missKeys, missValues, n);
      std::memcpy(values, missValues, n * sizeof(Value));
      return;
    }
    // The loads first, with nothing that depends on the one before, so that
    // they overlap; a bit for each miss.
    const Entry* const entries = entries_.get();
    const unsigned shift = 32 - bits_;
    uint64_t missed[(MaxBatch + 63) / 64];
    size_t empty = 0;
    for (size_t from = 0; from < n; from += 64) {
      const size_t to = n - from < 64 ? n : from + 64;
      uint64_t bits = 0;
      for (size_t i = from; i < to; ++i) {
        const Entry& e = entries[indexOf(keys[i], shift)];
        values[i] = e.value;
        bits |= uint64_t{e.tag != keys[i] + 1} << (i - from);
        empty += e.tag == 0 ? 1 : 0;
      }
      missed[from / 64] = bits;
    }
    uint32_t missAt[MaxBatch];
    size_t misses = 0;
    for (size_t w = 0; w * 64 < n; ++w) {
      for (uint64_t bits = missed[w]; bits != 0; bits &= bits - 1) {
        const size_t i = w * 64 + static_cast<size_t>(__builtin_ctzll(bits));
        missAt[misses] = static_cast<uint32_t>(i);
        missKeys[misses++] = keys[i];
      }
    }
    hits_ += n - misses;
    filled_ += empty;
    if (misses != 0) {
      std::memset(missKeys + misses, 0, slack * sizeof(uint32_t));
      compute(missKeys, missValues, misses);
      for (size_t j = 0; j < misses; ++j) {
        Entry& e = entries_[indexOf(missKeys[j], shift)];
        values[missAt[j]] = missValues[j];
        e.value = missValues[j];
        e.tag = missKeys[j] + 1;
      }
    }
    // Misses into empty entries tell nothing of the data: a cold cache
    // would look random.
    if ((misses - empty) * 4 > n * 3) bypass_ = bypassBatches;
    if ((hits_ >= (size() << growAfter) ||
         (filled_ * 2 >= size() && hits_ * 4 >= filled_)) &&
        bits_ < MaxIndexBits) {
      grow();
    }
  }

 private:
  struct Entry {
    uint32_t tag;
    Value value;
  };

  static constexpr size_t slack = 16;
  static constexpr unsigned bypassBatches = 64;
  // The cache grows fourfold once it has given 2^growAfter values for each
  // of its entries, or once half its entries are full and the values come
  // back (text with many distinct blocks would otherwise lose them to
  // collisions); for random data, never.
  static constexpr unsigned growAfter = 2;
  static constexpr unsigned growBits = 2;

  // Entries zeroed, or null.
  static std::unique_ptr<Entry[]> allocate(unsigned bits) {
    return std::unique_ptr<Entry[]>(new (std::nothrow)
                                        Entry[size_t{1} << bits]());
  }

  static uint32_t indexOf(uint32_t key, unsigned shift) {
    return (key * 0x9E3779B1u) >> shift;
  }

  // Moves the entries into a table growBits larger; stays as it is where
  // memory is short.
  void grow() {
    const unsigned bits =
        bits_ + growBits < MaxIndexBits ? bits_ + growBits : MaxIndexBits;
    std::unique_ptr<Entry[]> larger = allocate(bits);
    if (larger == nullptr) {
      hits_ = 0;
      return;
    }
    std::unique_ptr<Entry[]> old = std::move(entries_);
    const size_t oldSize = size();
    entries_ = std::move(larger);
    bits_ = bits;
    filled_ = 0;
    for (size_t i = 0; i < oldSize; ++i) {
      if (old[i].tag == 0) continue;
      entries_[indexOf(old[i].tag - 1, 32 - bits)] = old[i];
      ++filled_;
    }
    hits_ = 0;
  }

  std::unique_ptr<Entry[]> entries_;
  unsigned bits_ = FirstIndexBits;
  uint64_t hits_ = 0;  // since the last growth
  size_t filled_ = 0;  // about: entries found empty and filled
  unsigned bypass_ = 0;
};

}  // namespace dnc

#endif  // DNC_BASE_DIRECT_MAPPED_CACHE_H_
