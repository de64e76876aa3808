#include "cipher/encode_blocks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "cipher/block_power.h"
#include "cipher/token_table.h"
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

std::vector<InstructionSet> availableKernels() {
  std::vector<InstructionSet> kernels;
  for (InstructionSet k : {InstructionSet::portable, InstructionSet::avx2}) {
    if (instructionSetAvailable(k)) kernels.push_back(k);
  }
  return kernels;
}

// Each way of finding the tokens: the process's table, a thread's cache,
// none, and a table of its own whose budget of two pages is soon spent.
struct Store {
  const char* name;
  TokenStore store;
  bool ownTable;
};
const Store stores[] = {{"process table", TokenStore::processTable, false},
                        {"thread cache", TokenStore::threadCache, false},
                        {"none", TokenStore::none, false},
                        {"table of two pages", TokenStore::processTable, true}};

TEST(EncodeBlocks, EveryKernelAndStoreWritesThePlainLayout) {
  const std::string text = sampleText();
  const std::vector<InstructionSet> kernels = availableKernels();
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
        for (InstructionSet kernel : kernels) {
          for (const Store& store : stores) {
            TokenTable own(2);
            ASSERT_TRUE(!store.ownTable || own.ok());
            // Twice: the second run finds what the first one stored.
            for (int pass = 0; pass < 2; ++pass) {
              const size_t n =
                  store.ownTable
                      ? encodeBlocksWithTable(kernel, own, bytes, run.blocks,
                                              first, key, out.data())
                      : encodeBlocksWith(kernel, store.store, bytes, run.blocks,
                                         first, key, out.data());
              ASSERT_TRUE(std::string(out.data(), n) == expected)
                  << instructionSetName(kernel) << " " << store.name << " pass "
                  << pass << " offset " << run.offset << " blocks "
                  << run.blocks << " first " << first << " key " << key;
            }
            EXPECT_LE(own.pagesTouched(), 2u);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace dnc

namespace dnc {
namespace {

// Random bytes must not fill the table: its pages would cost memory and
// nearly every lookup would miss. Text after them must fill it again, and
// no text may put tokens in more pages than the budget.
TEST(EncodeBlocks, TablePagesHoldRepeatedBlocksWithinTheBudget) {
  std::mt19937 random(31);
  std::string noise(3 * 2'000'000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  // Blocks that repeat, each in a page of its own.
  std::string repeated;
  std::vector<uint32_t> vocabulary(4000);
  for (size_t i = 0; i < vocabulary.size(); ++i) {
    vocabulary[i] = static_cast<uint32_t>(i * 4 * TokenTable::wordsPerPage +
                                          random() % TokenTable::wordsPerPage);
  }
  while (repeated.size() < 3 * 400'000) {
    const uint32_t block = vocabulary[random() % vocabulary.size()];
    repeated += static_cast<char>(block >> 16);
    repeated += static_cast<char>(block >> 8);
    repeated += static_cast<char>(block);
  }
  const uint32_t key = 6172;
  std::vector<char> out(10 * noise.size() / 3 + 16);
  auto encodeWith = [&](TokenTable& table, const std::string& text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = encodeBlocksWithTable(chosenInstructionSet(), table, bytes,
                                           text.size() / 3, 1, key, out.data());
    return std::string(out.data(), n) ==
           plainBlocks(text, text.size() / 3, 1, key);
  };
  TokenTable table(TokenTable::pages);
  ASSERT_TRUE(table.ok());
  ASSERT_TRUE(encodeWith(table, noise));
  // At most the blocks of one batch of 640, before the bytes look random.
  EXPECT_LT(table.pagesTouched(), 1000u) << "of " << TokenTable::pages;
  const size_t afterNoise = table.pagesTouched();
  ASSERT_TRUE(encodeWith(table, repeated));
  EXPECT_GT(table.pagesTouched(), afterNoise + 3900);

  TokenTable small(64);
  ASSERT_TRUE(small.ok());
  ASSERT_TRUE(encodeWith(small, repeated));
  EXPECT_EQ(small.pagesTouched(), 64u);
}

}  // namespace
}  // namespace dnc
