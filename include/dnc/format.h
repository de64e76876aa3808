// Constants of the .dnc cipher-text format. They are part of every stored
// file: none of them may ever change.
#ifndef DNC_FORMAT_H_
#define DNC_FORMAT_H_

#include <cstddef>
#include <cstdint>

namespace dnc {

// The public exponent that every block and the key are raised to.
inline constexpr uint32_t cipherExponent = 20613757;

// The prime modulus. It lies between 2^24 and 2^25, so every 24-bit block is
// a residue and every residue fits in 25 bits.
inline constexpr uint32_t cipherModulus = 31260847;

// The 11 printable ASCII bytes that precede the text in the plaintext stream.
// Files written by other encoders of the format may carry other bytes.
inline constexpr char plainMarker[] = "dnc-format1";
inline constexpr size_t plainMarkerLength = 11;

// Bytes in one block; a block is b0 * 65536 + b1 * 256 + b2.
inline constexpr size_t blockBytes = 3;

// Blocks below this bound are valid plaintext blocks.
inline constexpr uint32_t blockLimit = 1u << 24;

// Every modular power is below 2^25, so the key's bits from here up show
// unchanged in every masked block token.
inline constexpr unsigned residueBits = 25;

// The byte that completes a last, short block, and stands for an empty text.
inline constexpr unsigned char padByte = ' ';

// A line feed follows every tokensPerLine-th token, counting the key token.
inline constexpr unsigned tokensPerLine = 10;

// The key token and the four marker tokens that open every cipher text.
inline constexpr unsigned headerTokens = 5;

// The longest token: eight hex digits and the space after them.
inline constexpr size_t maxTokenBytes = 9;

// The bytes of text that a full line of cipher text carries: a block for
// each of its tokens.
inline constexpr size_t lineTextBytes = tokensPerLine * blockBytes;

// The bytes of text that the first line carries: its blocks after the key
// token, less the marker. From the text's byte firstLineTextBytes on, every
// lineTextBytes of text make exactly one line.
inline constexpr size_t firstLineTextBytes =
    (tokensPerLine - 1) * blockBytes - plainMarkerLength;

// The bytes of cipher text in the longest well-formed line: ten tokens of
// eight digits with their spaces, and a CR LF line end.
inline constexpr size_t maxLineCipherBytes = tokensPerLine * maxTokenBytes + 2;

// Keys below this bound have a key token equal to the exact modular power;
// above it the double-precision computation rounds.
inline constexpr uint64_t exactKeyLimit = 1u << 28;

}  // namespace dnc

#endif  // DNC_FORMAT_H_
