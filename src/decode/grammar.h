// The grammar of a cipher text, in one place: the bytes of a token, where
// line ends go, which line ends a file may have, and the one line end that
// may end it. The strict reader, the line parsers (scalar and AVX2) and
// salvage all read by these definitions; faults.h names what breaks each.
#ifndef DNC_DECODE_GRAMMAR_H_
#define DNC_DECODE_GRAMMAR_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/platform.h"
#include "dnc/format.h"

namespace dnc {

// A token is lowercase hex digits, '0' to '9' and 'a' to 'f', without a
// leading zero ("0" alone is the zero token), then tokenEnd.
inline constexpr unsigned char digitZero = '0';
inline constexpr unsigned char digitNine = '9';
inline constexpr unsigned char digitA = 'a';
inline constexpr unsigned char digitF = 'f';
inline constexpr unsigned char tokenEnd = ' ';

// The most digits of a token: its value fits in 32 bits.
inline constexpr unsigned maxTokenDigits = maxTokenBytes - 1;

// A line end is LF or CR LF.
inline constexpr unsigned char lineFeed = '\n';
inline constexpr unsigned char carriageReturn = '\r';

// The UTF-8 byte-order mark, which no cipher text holds, but which editors
// put before the first token of a file that they take for UTF-8.
inline constexpr unsigned char byteOrderMarkBytes[] = {0xEF, 0xBB, 0xBF};

// The fewest bytes of a full line before its line end: ten one-digit
// tokens.
inline constexpr size_t minLineBytes = tokensPerLine * 2;

// Byte classes: 0 to 15 are the lowercase hex digits' values.
enum : unsigned char {
  classSpace = 16,
  classLineFeed,
  classReturn,
  classUpper,  // 'A' to 'F', which are not digits
  classOther,
};

constexpr std::array<unsigned char, 256> makeByteClasses() {
  std::array<unsigned char, 256> c{};
  for (unsigned i = 0; i < 256; ++i) c[i] = classOther;
  for (unsigned i = 0; i <= digitNine - digitZero; ++i) {
    c[digitZero + i] = static_cast<unsigned char>(i);
  }
  for (unsigned i = 0; i <= digitF - digitA; ++i) {
    c[digitA + i] = static_cast<unsigned char>(10 + i);
    c['A' + i] = classUpper;
  }
  c[tokenEnd] = classSpace;
  c[lineFeed] = classLineFeed;
  c[carriageReturn] = classReturn;
  return c;
}

inline constexpr std::array<unsigned char, 256> byteClass = makeByteClasses();

// What a byte is in a token, after `digits` digits of it (the first one a
// zero when zeroFirst): the token's next digit, its end, or a fault.
enum class TokenByte : unsigned char {
  digit,
  end,
  upperCase,      // 'A' to 'F'
  leadingZero,    // a digit after a first zero
  tooManyDigits,  // a digit after maxTokenDigits of them
  notAToken,      // neither a digit nor 'A' to 'F' where a token starts
  notTheEnd,      // neither a digit nor the end after the digits
};

constexpr TokenByte tokenByte(unsigned digits, bool zeroFirst,
                              unsigned char byte) {
  const unsigned k = byteClass[byte];
  if (k < 16) {
    if (digits == 0) return TokenByte::digit;
    if (zeroFirst) return TokenByte::leadingZero;
    return digits < maxTokenDigits ? TokenByte::digit
                                   : TokenByte::tooManyDigits;
  }
  if (k == classUpper) return TokenByte::upperCase;
  if (digits == 0) return TokenByte::notAToken;
  return k == classSpace ? TokenByte::end : TokenByte::notTheEnd;
}

// Reads the n bytes at b as a token's digits (a field of a line, without
// the end after it). Returns TokenByte::end with the value in *value when
// they are one, else what the first byte that breaks them is, with its
// offset in *at. REQUIRES: n > 0, and no tokenEnd among the bytes.
TokenByte readDigits(const unsigned char* b, size_t n, uint32_t* value,
                     size_t* at);

// A file's line ends are of one kind, which its first line end chooses:
// lineEndBytes is that one's length (1 for LF, 2 for CR LF), 0 before it.
constexpr bool keepsLineEnds(unsigned fileLineEndBytes, unsigned lineEndBytes) {
  return fileLineEndBytes == 0 || fileLineEndBytes == lineEndBytes;
}

// The length of the whole line end at in that keeps the file's line ends,
// or 0 when none is there before end.
inline unsigned lineEndAt(const unsigned char* in, const unsigned char* end,
                          unsigned fileLineEndBytes) {
  if (in != end && *in == lineFeed) {
    return keepsLineEnds(fileLineEndBytes, 1) ? 1 : 0;
  }
  if (end - in >= 2 && in[0] == carriageReturn && in[1] == lineFeed) {
    return keepsLineEnds(fileLineEndBytes, 2) ? 2 : 0;
  }
  return 0;
}

// Whether a line end follows token number token (the key token is 1).
constexpr bool endsLine(uint64_t token) { return token % tokensPerLine == 0; }

// The line of token number token in a well-formed file.
constexpr uint64_t lineOfToken(uint64_t token) {
  return (token - 1) / tokensPerLine + 1;
}

// Whether a line end of lineEndBytes after `tokens` tokens may be the one
// that editors add at the end of a file: after a last line that is not
// full, in the file's line ends. Nothing may follow it.
constexpr bool mayEndTheFile(uint64_t tokens, unsigned fileLineEndBytes,
                             unsigned lineEndBytes) {
  return tokens != 0 && !endsLine(tokens) &&
         keepsLineEnds(fileLineEndBytes, lineEndBytes);
}

// The digits of the well-formed token at in (digits, then tokenEnd), with
// its value in *value; 0 when the bytes are not one, and the byte-by-byte
// reading must tell why. Inline: it runs once a token.
// REQUIRES: in has at least maxTokenBytes + 1 bytes.
inline unsigned wholeToken(const unsigned char* in, uint32_t* value) {
  unsigned digits = 0;
#if DNC_LITTLE_ENDIAN
  // Eight bytes at once: where the first end is, whether every byte before
  // it is a digit, and their nibbles.
  static_assert(maxTokenDigits == 8, "a token's digits fit in a word");
  constexpr uint64_t ones = 0x0101010101010101ull;
  constexpr uint64_t highs = 0x8080808080808080ull;
  uint64_t w;
  std::memcpy(&w, in, 8);
  const uint64_t ends = w ^ (ones * tokenEnd);
  const uint64_t firstEnd = (ends - ones) & ~ends & highs;
  if (firstEnd != 0) {
    digits = static_cast<unsigned>(__builtin_ctzll(firstEnd)) / 8;
  } else if (in[maxTokenDigits] == tokenEnd) {
    digits = maxTokenDigits;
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
  const uint64_t digit = atLeast(digitZero) & ~atLeast(digitNine + 1);
  const uint64_t letter = atLeast(digitA) & ~atLeast(digitF + 1);
  if (((digit | letter) & inToken) != inToken) return 0;
  if (digits > 1 && in[0] == digitZero) return 0;  // a leading zero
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
  while (tokenByte(digits, in[0] == digitZero, in[digits]) ==
         TokenByte::digit) {
    v = (v << 4) | byteClass[in[digits++]];
  }
  if (digits == 0 || in[digits] != tokenEnd) return 0;
  *value = v;
  return digits;
#endif
}

}  // namespace dnc

#endif  // DNC_DECODE_GRAMMAR_H_
