// Every block value, once: the fast kernels against the double-precision
// power that defines the format, and the roots back to the blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "cipher/block_power.h"
#include "cipher/cipher.h"

namespace dnc {
namespace {

TEST(Exhaustive, EveryBlockMatchesTheDoublePowerAndRootsBack) {
  constexpr uint32_t slice = 1 << 14;
  std::atomic<uint32_t> next{0};
  std::atomic<uint64_t> mismatches{0};
  std::atomic<uint32_t> firstBad{0xFFFFFFFF};
  auto work = [&] {
    std::vector<uint32_t> blocks(slice), powers(slice), back(slice);
    for (;;) {
      const uint32_t start = next.fetch_add(slice);
      if (start >= blockLimit) return;
      for (uint32_t i = 0; i < slice; ++i) blocks[i] = start + i;
      for (InstructionSet kernel :
           {InstructionSet::portable, InstructionSet::avx2}) {
        if (!instructionSetAvailable(kernel)) continue;
        blockPowersWith(kernel, blocks.data(), powers.data(), slice);
        residueRootsWith(kernel, powers.data(), back.data(), slice);
        for (uint32_t i = 0; i < slice; ++i) {
          // The double computation is the slow side: once per block.
          const bool bad =
              back[i] != blocks[i] ||
              (kernel == InstructionSet::portable &&
               static_cast<int64_t>(powers[i]) !=
                   powerMod(blocks[i], cipherExponent, cipherModulus)) ||
              (kernel != InstructionSet::portable &&
               powers[i] != blockPower(blocks[i]));
          if (bad) {
            ++mismatches;
            uint32_t seen = firstBad.load();
            while (blocks[i] < seen &&
                   !firstBad.compare_exchange_weak(seen, blocks[i])) {
            }
          }
        }
      }
    }
  };
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
  for (std::thread& t : pool) t.join();
  EXPECT_EQ(mismatches.load(), 0u) << "first bad block " << firstBad.load();
}

}  // namespace
}  // namespace dnc
