// The bytes of a cipher text: which class each byte is in, how a byte is
// named in messages, and a well-formed token read at once.
#ifndef DNC_DECODE_GRAMMAR_H_
#define DNC_DECODE_GRAMMAR_H_

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/platform.h"

namespace dnc {

// Byte classes: 0 to 15 are the lowercase hex digits' values.
enum : unsigned char {
  classSpace = 16,
  classLineFeed,
  classReturn,
  classUpper,  // 'A' to 'F'
  classOther,
};

constexpr std::array<unsigned char, 256> makeByteClasses() {
  std::array<unsigned char, 256> c{};
  for (unsigned i = 0; i < 256; ++i) c[i] = classOther;
  for (unsigned i = 0; i < 10; ++i) c['0' + i] = static_cast<unsigned char>(i);
  for (unsigned i = 0; i < 6; ++i) {
    c['a' + i] = static_cast<unsigned char>(10 + i);
    c['A' + i] = classUpper;
  }
  c[' '] = classSpace;
  c['\n'] = classLineFeed;
  c['\r'] = classReturn;
  return c;
}

inline constexpr std::array<unsigned char, 256> byteClass = makeByteClasses();

// A byte as a message names it: "a space", "'x'", "byte 0x01".
std::string describeByte(unsigned char byte);

// A value as a message shows it: "0x1f".
std::string hexValue(uint32_t value);

// The digits of the well-formed token at in (lowercase hex, no leading zero,
// then a space), with its value in *value; 0 when the bytes are not one,
// and the byte-by-byte reading must tell why. Inline: it runs once a token.
// REQUIRES: in has at least maxTokenBytes + 1 bytes.
inline unsigned wholeToken(const unsigned char* in, uint32_t* value) {
  unsigned digits = 0;
#if DNC_LITTLE_ENDIAN
  // Eight bytes at once: where the first space is, whether every byte before
  // it is a lowercase hex digit, and their nibbles.
  constexpr uint64_t ones = 0x0101010101010101ull;
  constexpr uint64_t highs = 0x8080808080808080ull;
  uint64_t w;
  std::memcpy(&w, in, 8);
  const uint64_t spaces = w ^ (ones * ' ');
  const uint64_t firstSpace = (spaces - ones) & ~spaces & highs;
  if (firstSpace != 0) {
    digits = static_cast<unsigned>(__builtin_ctzll(firstSpace)) / 8;
  } else if (in[8] == ' ') {
    digits = 8;
  } else {
    return 0;
  }
  if (digits == 0) return 0;
  const uint64_t inToken =
      digits == 8 ? highs : highs & ((uint64_t{1} << (8 * digits)) - 1);
  if ((w & inToken) != 0) return 0;  // a byte above 0x7f
  // For bytes below 0x80, (byte + 0x80 - c) has its top bit set when
  // byte >= c; a carry can only reach bytes after the token.
  auto atLeast = [&](unsigned c) { return (w + ones * (0x80 - c)) & highs; };
  const uint64_t digit = atLeast('0') & ~atLeast('9' + 1);
  const uint64_t letter = atLeast('a') & ~atLeast('f' + 1);
  if (((digit | letter) & inToken) != inToken) return 0;
  if (digits > 1 && in[0] == '0') return 0;  // a leading zero
  // Nibbles: the low four bits, plus 9 for the letters (bit 6 set).
  uint64_t n = (w & (ones * 0x0F)) + ((w >> 6) & ones) * 9;
  n = __builtin_bswap64(n);  // the first digit most significant
  n = (n | (n >> 4)) & 0x00FF00FF00FF00FFull;
  n = (n | (n >> 8)) & 0x0000FFFF0000FFFFull;
  n = (n | (n >> 16)) & 0x00000000FFFFFFFFull;
  *value = static_cast<uint32_t>(n >> (4 * (8 - digits)));
  return digits;
#else
  uint32_t v = 0;
  unsigned k = byteClass[in[0]];
  if (k == 0 && byteClass[in[1]] != classSpace) return 0;
  for (; digits < 8 && (k = byteClass[in[digits]]) < 16; ++digits) {
    v = (v << 4) | k;
  }
  if (digits == 0 || byteClass[in[digits]] != classSpace) return 0;
  *value = v;
  return digits;
#endif
}

}  // namespace dnc

#endif  // DNC_DECODE_GRAMMAR_H_
