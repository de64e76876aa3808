#include "dnc/encoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cipher/block_power.h"
#include "cipher/cipher.h"
#include "dnc/format.h"
#include "support/test_data.h"

namespace dnc {
namespace {

using test::encoded;
using test::loadVectors;
using test::Vector;

std::string encodeWhole(const std::string& text, uint32_t key) {
  std::string out;
  EXPECT_TRUE(encode(text, key, &out).ok());
  return out;
}

// Encodes text fed in pieces of the given sizes (cycled).
std::string encodePieces(const std::string& text, uint32_t key,
                         const std::vector<size_t>& sizes) {
  Encoder encoder(key);
  std::string out;
  std::vector<char> buffer;
  size_t at = 0;
  for (size_t i = 0; at < text.size(); ++i) {
    const size_t n = std::min(sizes[i % sizes.size()], text.size() - at);
    buffer.resize(Encoder::maxOutputSize(n));
    out.append(buffer.data(),
               encoder.update(text.data() + at, n, buffer.data()));
    at += n;
  }
  buffer.resize(Encoder::maxOutputSize(0));
  out.append(buffer.data(), encoder.finish(buffer.data()));
  EXPECT_TRUE(encoder.status().ok());
  return out;
}

TEST(Encoder, KnownAnswerVectors) {
  const std::vector<Vector> vectors = loadVectors();
  ASSERT_GE(vectors.size(), 10u);
  for (const Vector& v : vectors) {
    EXPECT_EQ(encodeWhole(v.text, v.key), v.cipher) << v.name;
    EXPECT_EQ(encodePieces(v.text, v.key, {1}), v.cipher) << v.name;
    if (v.text.find('\0') == std::string::npos) {
      char* c = encodeText(v.text.c_str(), v.key);
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(std::string(c), v.cipher) << v.name;
      std::free(c);
    }
  }
}

size_t countTokens(const std::string& cipher) {
  size_t n = 0;
  for (char c : cipher) n += c == ' ';
  return n;
}

TEST(Encoder, TokenCountAndLineEnds) {
  for (size_t length = 0; length <= 40; ++length) {
    const std::string text(length, 'x');
    const std::string cipher = encodeWhole(text, 6172);
    const size_t tokens = length <= 1 ? 5 : 5 + (length - 1 + 2) / 3;
    EXPECT_EQ(countTokens(cipher), tokens) << length;
    // A line feed after every tenth token and nowhere else.
    size_t seen = 0;
    for (size_t i = 0; i < cipher.size(); ++i) {
      if (cipher[i] == ' ') {
        ++seen;
        const bool lineEnd = i + 1 < cipher.size() && cipher[i + 1] == '\n';
        EXPECT_EQ(lineEnd, seen % 10 == 0) << length << " token " << seen;
      }
    }
    EXPECT_EQ(cipher.back(), tokens % 10 == 0 ? '\n' : ' ') << length;
  }
}

TEST(Encoder, LastBlockIsPaddedWithSpaces) {
  // The last token of "xAB" is the block "AB " and of "xA" the block "A  ".
  const uint32_t key = 99;
  auto lastToken = [](const std::string& cipher) {
    const size_t end = cipher.find_last_not_of(" \n");
    const size_t begin = cipher.find_last_of(" \n", end);
    return std::stoul(cipher.substr(begin + 1, end - begin), nullptr, 16);
  };
  EXPECT_EQ(lastToken(encodeWhole("xAB", key)), blockPower(0x414220) ^ key);
  EXPECT_EQ(lastToken(encodeWhole("xA", key)), blockPower(0x412020) ^ key);
  EXPECT_EQ(lastToken(encodeWhole("xABC", key)), blockPower(0x414243) ^ key);
  // An empty text is encoded as a single space in the fourth marker block.
  EXPECT_EQ(encodeWhole("", key), encodeWhole(" ", key));
}

TEST(Encoder, PiecesGiveTheSameBytesAsTheWhole) {
  std::mt19937 random(5);
  std::string text;
  for (int i = 0; i < 1000; ++i) text += static_cast<char>(random());
  const std::string whole = encodeWhole(text, 0xDEADBEEF);
  for (const std::vector<size_t>& sizes : std::vector<std::vector<size_t>>{
           {1}, {2}, {3}, {4}, {1, 2}, {2, 2, 5}, {29, 31}, {300}, {999, 1}}) {
    EXPECT_EQ(encodePieces(text, 0xDEADBEEF, sizes), whole) << sizes[0];
  }
}

TEST(Encoder, NulAndHighBytesAreData) {
  const std::string withNul("ab\0cd", 5);
  EXPECT_NE(encodeWhole(withNul, 1), encodeWhole("ab", 1));
  // 0x80..0xFF are the values 128..255: the block 0x80FFFF, never
  // sign-extended.
  const std::string high = "x\x80\xFF\xFF";
  const std::string cipher = encodeWhole(high, 0);
  const size_t end = cipher.find_last_not_of(' ');
  const size_t begin = cipher.rfind(' ', end) + 1;
  EXPECT_EQ(std::stoul(cipher.substr(begin, end - begin + 1), nullptr, 16),
            blockPower(0x80FFFF));
}

TEST(Encoder, KeyWithTopBitSetGivesEightDigitBlockTokens) {
  const std::string cipher = encodeWhole("some text to encode", 0x80000000u);
  std::istringstream tokens(cipher);
  std::string token;
  tokens >> token;  // the key token
  while (tokens >> token) EXPECT_EQ(token.size(), 8u) << token;
}

}  // namespace
}  // namespace dnc
