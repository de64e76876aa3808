#include "cipher/cipher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "cipher/block_power.h"
#include "cipher/token.h"
#include "dnc/format.h"

namespace dnc {
namespace {

TEST(PowerMod, KeyTokenIsTheRoundedDoubleComputationForLargeKeys) {
  struct Case {
    uint32_t key;
    uint32_t token;  // the double-precision value
    uint32_t exact;  // key^e mod n, which it must differ from
  };
  const Case cases[] = {
      {2147483647u, 0x140d6da, 0x774042},
      {4294967295u, 0x1aa86e2, 0x3cbcd3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keyTokenValue(c.key), c.token) << c.key;
    EXPECT_EQ(exactPowerMod(c.key % cipherModulus, cipherExponent), c.exact)
        << c.key;
  }
}

TEST(PowerMod, IsExactWhileProductsFitADouble) {
  std::mt19937 random(7);
  const uint32_t edges[] = {
      0, 1, 2, 0xFFFFFF, cipherModulus - 1, (1u << 28) - 1};
  for (uint32_t b : edges) {
    EXPECT_EQ(powerMod(b, cipherExponent, cipherModulus),
              exactPowerMod(b % cipherModulus, cipherExponent))
        << b;
  }
  for (int i = 0; i < 2000; ++i) {
    const uint32_t b = random() % (1u << 28);
    ASSERT_EQ(powerMod(b, cipherExponent, cipherModulus),
              exactPowerMod(b % cipherModulus, cipherExponent))
        << b;
  }
}

TEST(PowerMod, SmallAndExtremeExponents) {
  EXPECT_EQ(powerMod(5, 0, 7), 1);
  EXPECT_EQ(powerMod(5, 1, 7), 5);
  EXPECT_EQ(powerMod(3, 4, 1000), 81);
  uint64_t squared = 2;  // 2^(2^31) mod 1000003, by 31 squarings
  for (int i = 0; i < 31; ++i) squared = squared * squared % 1000003;
  EXPECT_EQ(powerMod(2, 1u << 31, 1000003), static_cast<int64_t>(squared));
}

TEST(BlockPower, MatchesTheDoubleComputation) {
  std::mt19937 random(11);
  for (int i = 0; i < 5000; ++i) {
    const uint32_t block = random() & 0xFFFFFF;
    ASSERT_EQ(blockPower(block), powerMod(block, cipherExponent, cipherModulus))
        << block;
  }
}

TEST(BlockPower, ResidueRootUndoesIt) {
  std::mt19937 random(13);
  for (int i = 0; i < 2000; ++i) {
    const uint32_t block = random() & 0xFFFFFF;
    ASSERT_EQ(residueRoot(blockPower(block)), block);
  }
  EXPECT_EQ(residueRoot(0), 0u);
  EXPECT_EQ(residueRoot(1), 1u);
}

TEST(WriteToken, MatchesPrintfHex) {
  std::mt19937 random(3);
  std::vector<uint32_t> values = {0,          1,          9,         10,
                                  15,         16,         0xFF,      0x100,
                                  0xABCDEF,   0x1000000,  0x1FFFFFF, 0x7FFFFFFF,
                                  0x80000000, 0xFFFFFFFF, 0x0F0F0F0F};
  for (int i = 0; i < 10000; ++i) values.push_back(random() >> (random() % 32));
  for (uint32_t v : values) {
    char expected[16];
    std::snprintf(expected, sizeof expected, "%x ", v);
    char out[16];
    const size_t n = writeToken(v, out);
    ASSERT_EQ(std::string(out, n), expected) << v;
  }
}

TEST(EncodeText, EndsAtTheFirstNul) {
  char* whole = encodeText("abc", 6172);
  char* cut = encodeText("abc\0def", 6172);
  ASSERT_NE(whole, nullptr);
  ASSERT_NE(cut, nullptr);
  EXPECT_STREQ(whole, cut);
  std::free(whole);
  std::free(cut);
}

TEST(EncodeText, KeyZeroGivesTheDigitZeroAsKeyToken) {
  char* text = encodeText("", 0);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text).substr(0, 2), "0 ");
  std::free(text);
}

}  // namespace
}  // namespace dnc
