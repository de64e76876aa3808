// The cipher of the .dnc format: the modular power and the whole-text
// encoder.
#ifndef DNC_CIPHER_CIPHER_H_
#define DNC_CIPHER_CIPHER_H_

#include <cstdint>

namespace dnc {

// base^exponent mod modulus by left-to-right square-and-multiply in double
// precision, each product rounded to the nearest double before fmod. base is
// taken as its full value, not reduced first. The result is exact while
// base * (modulus - 1) < 2^53; above that it is the rounded computation that
// the format's key token is defined by.
// REQUIRES: modulus != 0, exponent <= 2^31.
int64_t powerMod(uint32_t base, uint32_t exponent, uint32_t modulus);

// The value of the key token for key: powerMod(key, cipherExponent,
// cipherModulus).
uint32_t keyTokenValue(uint32_t key);

// Encodes the NUL-terminated text under key and returns the NUL-terminated
// cipher text in a buffer from calloc, which the caller frees with free().
// Returns null if the process is being traced or memory runs out.
// REQUIRES: text != nullptr.
char* encodeText(const char* text, uint32_t key);

}  // namespace dnc

#endif  // DNC_CIPHER_CIPHER_H_
