// A direct-mapped cache of values that are computed in batches from 32-bit
// keys: the encoder keeps the finished tokens of blocks in one, the decoder
// the blocks of residues. Text repeats its blocks so often that most values
// come from the cache; random data almost never repeats, and then the cache
// is bypassed for a while so that such data pays little for the lookups.
#ifndef DNC_BASE_DIRECT_MAPPED_CACHE_H_
#define DNC_BASE_DIRECT_MAPPED_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dnc {

// REQUIRES of every key: key != UINT32_MAX (a tag is the key plus one, and 0
// marks an empty entry). MaxBatch bounds the n of one lookup().
template <class Value, unsigned IndexBits, size_t MaxBatch>
class DirectMappedCache {
 public:
  DirectMappedCache() {
    std::memset(values_, 0, sizeof values_);
    clear();
  }

  // Forgets every entry.
  void clear() {
    std::memset(tags_, 0, sizeof tags_);
    bypass_ = 0;
  }

  // values[i] = the value of keys[i] for i < n: from the cache where it holds
  // keys[i], otherwise from compute(missKeys, missValues, misses), which
  // must set missValues[j] to the value of missKeys[j] for j < misses. The
  // arrays given to compute hold MaxBatch + slack entries, the ones past
  // misses zero-filled keys, for kernels that work in groups.
  // REQUIRES: n <= MaxBatch.
  template <class Compute>
  void lookup(const uint32_t* keys, Value* values, size_t n,
              Compute&& compute) {
    uint32_t missKeys[MaxBatch + slack] = {};
    Value missValues[MaxBatch + slack];
    if (bypass_ != 0) {
      --bypass_;
      std::memcpy(missKeys, keys, n * sizeof(uint32_t));
      compute(missKeys, missValues, n);
      std::memcpy(values, missValues, n * sizeof(Value));
      return;
    }
    uint32_t missAt[MaxBatch];
    size_t misses = 0;
    for (size_t i = 0; i < n; ++i) {
      const uint32_t at = indexOf(keys[i]);
      values[i] = values_[at];
      missAt[misses] = static_cast<uint32_t>(i);
      missKeys[misses] = keys[i];
      misses += tags_[at] != keys[i] + 1 ? 1 : 0;
    }
    if (misses == 0) return;
    missKeys[misses] = 0;  // the one stored past the last miss above
    compute(missKeys, missValues, misses);
    for (size_t j = 0; j < misses; ++j) {
      const uint32_t at = indexOf(missKeys[j]);
      values[missAt[j]] = missValues[j];
      values_[at] = missValues[j];
      tags_[at] = missKeys[j] + 1;
    }
    if (misses * 4 > n * 3) bypass_ = bypassBatches;
  }

 private:
  static constexpr size_t slack = 16;
  static constexpr unsigned bypassBatches = 64;

  static uint32_t indexOf(uint32_t key) {
    return (key * 0x9E3779B1u) >> (32 - IndexBits);
  }

  uint32_t tags_[size_t{1} << IndexBits];
  Value values_[size_t{1} << IndexBits];
  unsigned bypass_ = 0;
};

}  // namespace dnc

#endif  // DNC_BASE_DIRECT_MAPPED_CACHE_H_
