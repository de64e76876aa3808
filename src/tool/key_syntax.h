// The tools' key syntax in detail: what a KEY argument reads as under
// parseKey()'s rules, with what was odd about it, and the strict syntax of
// the dnc command.
#ifndef DNC_TOOL_KEY_SYNTAX_H_
#define DNC_TOOL_KEY_SYNTAX_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace dnc {

// How a text reads as a key under parseKey()'s rules.
struct KeyReading {
  uint32_t key = 0;        // what parseKey() gives
  bool hasDigits = false;  // false: the key is 0 because there is no number
  size_t end = 0;          // offset of the first byte after the number
  bool clamped = false;    // the number lies outside the signed 32-bit range
  // When clamped: the 32 bits that the number has as an unsigned value, for
  // numbers from 2^31 to 2^32 - 1; empty for numbers beyond 32 bits.
  std::optional<uint32_t> unsignedBits;
};

// Reads text as parseKey() does and says how. A null text reads as "".
KeyReading readKey(const char* text);

// The key that text writes in the dnc command's strict syntax: the whole
// text is one number, with an optional sign, in hexadecimal after 0x or 0X,
// octal after a leading 0, otherwise decimal, from -2147483648 to
// 4294967295; a negative number gives its two's-complement bits. Returns
// the key, or empty with *why set to what is wrong ("'12x' has a character
// after its number"). REQUIRES: text and why are not null.
std::optional<uint32_t> parseStrictKey(const char* text, std::string* why);

// When the number at the start of text (as readKey() reads it) is octal
// and stops at a digit 8 or 9, as "08" stops after its 0: that digit; else
// 0. A null text gives 0.
char nonOctalDigit(const char* text);

// The key as a negative number where its top bit is set, as parseKey()
// needs it written: 4294967295 gives "-1", 5 gives "5".
std::string signedKeyText(uint32_t key);

}  // namespace dnc

#endif  // DNC_TOOL_KEY_SYNTAX_H_
