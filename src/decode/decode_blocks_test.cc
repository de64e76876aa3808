#include "decode/decode_blocks.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cipher/block_power.h"
#include "dnc/format.h"

namespace dnc {
namespace {

// Token by token, as the format defines it.
size_t plainDecode(const std::vector<uint32_t>& tokens, uint32_t key,
                   std::string* out, BlockFault* fault, uint32_t* faultBlock) {
  for (size_t i = 0; i < tokens.size(); ++i) {
    uint32_t block = 0;
    *fault = decodeBlock(tokens[i], key, &block);
    if (*fault != BlockFault::none) {
      *faultBlock = block;
      return i;
    }
    *out += static_cast<char>(block >> 16);
    *out += static_cast<char>(block >> 8);
    *out += static_cast<char>(block);
  }
  return tokens.size();
}

// Every kernel, once the thread's cache of roots is made and holds the
// repeated blocks, so that its lookups hit and miss in every place of a
// group of eight.
TEST(DecodeBlocks, LongRunsStopAtTheFirstFaultLikeTheSingleTokenCheck) {
  const uint32_t key = 6172;
  std::mt19937 random(31);
  std::vector<InstructionSet> sets;
  for (InstructionSet set : {InstructionSet::portable, InstructionSet::avx2}) {
    if (instructionSetAvailable(set)) sets.push_back(set);
  }
  // Repeated blocks (cache hits) among random ones.
  std::vector<uint32_t> tokens;
  for (int i = 0; i < 3000; ++i) {
    const uint32_t block = i % 3 == 0 ? random() & 0xFFFFFF : 0x616263 + i % 7;
    tokens.push_back(blockPower(block) ^ key);
  }
  const uint32_t wide =
      exactPowerMod(0x1000004, cipherExponent) ^ key;  // root > 2^24
  const uint32_t faults[] = {tokens[0] | (1u << 30), cipherModulus ^ key,
                             (cipherModulus + 3) ^ key, wide};
  const size_t positions[] = {0, 1, 7, 8, 9, 511, 512, 513, 1025, 2999, 3000};
  {
    std::vector<unsigned char> out(3 * 4 * tokens.size() + 1);
    BlockFault fault;
    uint32_t faultBlock = 0;
    std::vector<uint32_t> warm;
    for (int i = 0; i < 4; ++i) {
      warm.insert(warm.end(), tokens.begin(), tokens.end());
    }
    ASSERT_EQ(decodeBlocks(warm.data(), warm.size(), key, out.data(), &fault,
                           &faultBlock),
              warm.size());
  }
  for (InstructionSet set : sets) {
    for (uint32_t bad : faults) {
      for (size_t at : positions) {
        std::vector<uint32_t> damaged = tokens;
        if (at < damaged.size()) damaged[at] = bad;
        std::string expected;
        BlockFault expectedFault;
        uint32_t expectedBlock = 0;
        const size_t expectedDone = plainDecode(damaged, key, &expected,
                                                &expectedFault, &expectedBlock);
        std::vector<unsigned char> out(3 * damaged.size() + 1);
        BlockFault fault;
        uint32_t faultBlock = 0;
        const size_t done =
            decodeBlocksWith(set, damaged.data(), damaged.size(), key,
                             out.data(), &fault, &faultBlock);
        ASSERT_EQ(done, expectedDone)
            << instructionSetName(set) << " " << bad << " at " << at;
        ASSERT_EQ(fault, expectedFault)
            << instructionSetName(set) << " " << bad << " at " << at;
        if (fault != BlockFault::none) {
          ASSERT_EQ(faultBlock, expectedBlock)
              << instructionSetName(set) << " " << bad << " at " << at;
        }
        ASSERT_TRUE(std::string(out.begin(), out.begin() + 3 * done) ==
                    expected)
            << instructionSetName(set) << " " << bad << " at " << at;
      }
    }
  }
}

}  // namespace
}  // namespace dnc
