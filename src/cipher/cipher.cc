#include "cipher/cipher.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/strict_double.h"
#include "dnc/encoder.h"
#include "dnc/format.h"

namespace dnc {

int64_t powerMod(uint32_t base, uint32_t exponent, uint32_t modulus) {
  const double m = modulus;
  const double b = base;
  uint32_t p = 1;
  while (exponent > p) p <<= 1;  // exponent <= 2^31 keeps this in range
  double r = 1.0;
  do {
    volatile double square = r * r;  // one rounding, never contracted
    r = std::fmod(square, m);
    if (exponent & p) {
      volatile double product = b * r;
      r = std::fmod(product, m);
    }
    p >>= 1;
  } while (p != 0);
  return static_cast<int64_t>(r);
}

uint32_t keyTokenValue(uint32_t key) {
  return static_cast<uint32_t>(powerMod(key, cipherExponent, cipherModulus));
}

char* encodeText(const char* text, uint32_t key) {
  const size_t length = std::strlen(text);
  // One piece for the text and one for the end, each with its own bound.
  const size_t capacity =
      Encoder::maxOutputSize(length) + Encoder::maxOutputSize(0) + 1;
  char* out = static_cast<char*>(std::calloc(capacity, 1));
  if (out == nullptr) return nullptr;
  Encoder encoder(key);
  size_t n = encoder.update(text, length, out);
  n += encoder.finish(out + n);
  if (!encoder.status().ok()) {
    std::free(out);
    return nullptr;
  }
  out[n] = '\0';
  return out;
}

}  // namespace dnc
