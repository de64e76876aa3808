#include "cipher/encode_blocks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "cipher/block_power.h"
#include "dnc/format.h"

namespace dnc {
namespace {

// The layout written out plainly: exact power, printf hex, a line feed
// after every token whose number is a multiple of ten.
std::string plainBlocks(const std::string& text, size_t blocks,
                        uint64_t firstToken, uint32_t key) {
  std::string out;
  for (size_t i = 0; i < blocks; ++i) {
    const auto* b = reinterpret_cast<const unsigned char*>(text.data() + 3 * i);
    const uint32_t block =
        (uint32_t{b[0]} << 16) | (uint32_t{b[1]} << 8) | b[2];
    char token[16];
    std::snprintf(token, sizeof token, "%x ",
                  exactPowerMod(block, cipherExponent) ^ key);
    out += token;
    if ((firstToken + i) % tokensPerLine == 0) out += '\n';
  }
  return out;
}

// Random bytes long enough to switch the cache off, then repeated words
// (with NUL blocks, whose power is 0) that bring it back.
std::string sampleText() {
  std::mt19937 random(29);
  std::string text;
  for (int i = 0; i < 3 * 70000; ++i) text += static_cast<char>(random());
  static const std::string words[] = {"lorem ", "ipsum ", std::string(3, '\0'),
                                      "dolor\n", "\xff\xfe\xfd"};
  while (text.size() < 3 * 200000) text += words[random() % 5];
  return text;
}

TEST(EncodeBlocks, EveryKernelWritesThePlainLayout) {
  const std::string text = sampleText();
  std::vector<PowerKernel> kernels;
  for (PowerKernel k : {PowerKernel::scalar, PowerKernel::avx2}) {
    if (powerKernelAvailable(k)) kernels.push_back(k);
  }
  struct Run {
    size_t offset;  // in blocks: where in the sample the run starts
    size_t blocks;
  };
  const Run runs[] = {{0, 0},     {0, 1},     {0, 9},      {0, 10},
                      {0, 11},    {3, 19},    {5, 639},    {7, 640},
                      {9, 641},   {11, 6407}, {0, 200000}, {150000, 50000},
                      {69990, 20}};
  const uint64_t firstTokens[] = {1, 6, 10, 11, 15, 1000000000003ull};
  const uint32_t keys[] = {0,          6172,       0x01FFFFFF,
                           0x0FFFFFFF, 0x10000000, 0xFFFFFFFF};
  std::vector<char> out(10 * 200000 + 16);
  for (const Run& run : runs) {
    const std::string part = text.substr(3 * run.offset, 3 * run.blocks);
    const auto* bytes = reinterpret_cast<const unsigned char*>(part.data());
    for (uint64_t first : firstTokens) {
      for (uint32_t key : keys) {
        if (run.blocks > 10000 && key != 6172 && key != 0xFFFFFFFF) continue;
        const std::string expected = plainBlocks(part, run.blocks, first, key);
        for (PowerKernel kernel : kernels) {
          const size_t n = encodeBlocksWith(kernel, bytes, run.blocks, first,
                                            key, out.data());
          ASSERT_TRUE(std::string(out.data(), n) == expected)
              << powerKernelName(kernel) << " offset " << run.offset
              << " blocks " << run.blocks << " first " << first << " key "
              << key;
        }
      }
    }
  }
}

}  // namespace
}  // namespace dnc
