#include "base/direct_mapped_cache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace dnc {
namespace {

uint64_t valueOf(uint32_t key) { return uint64_t{key} * 0x9E3779B97F4A7C15u; }

// The cache gives every key's own value whatever the keys: few distinct
// ones (hits, and growth by hits), many that come back (growth as it
// fills, entries moved), and random ones (bypassed, never grown).
TEST(DirectMappedCache, GivesEachKeysValueAsItGrows) {
  struct Case {
    const char* name;
    uint32_t distinct;  // 0: random keys
    size_t grownTo;
  };
  const Case cases[] = {
      {"few", 300, 1u << 14},
      {"many", 6000, 1u << 14},
      {"random", 0, 1u << 8},
  };
  constexpr size_t batch = 100;
  for (const Case& c : cases) {
    DirectMappedCache<uint64_t, 14, batch, 8> cache;
    ASSERT_TRUE(cache.ok());
    std::mt19937 random(5);
    for (int round = 0; round < 2000; ++round) {
      uint32_t keys[batch];
      const size_t n = 1 + random() % batch;
      for (size_t i = 0; i < n; ++i) {
        keys[i] = c.distinct == 0
                      ? static_cast<uint32_t>(random()) % 0xFFFFFFFFu
                      : static_cast<uint32_t>(random() % c.distinct);
      }
      uint64_t values[batch];
      cache.lookup(
          keys, values, n,
          [](const uint32_t* missKeys, uint64_t* missValues, size_t misses) {
            for (size_t j = 0; j < misses; ++j) {
              missValues[j] = valueOf(missKeys[j]);
            }
          });
      for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(values[i], valueOf(keys[i]))
            << c.name << " round " << round << " key " << keys[i];
      }
    }
    EXPECT_EQ(cache.size(), c.grownTo) << c.name;
  }
}

}  // namespace
}  // namespace dnc
