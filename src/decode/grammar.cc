#include "decode/grammar.h"

namespace dnc {

TokenByte readDigits(const unsigned char* b, size_t n, uint32_t* value,
                     size_t* at) {
  uint32_t v = 0;
  // tokenByte() stops the loop at a ninth digit at the latest.
  for (size_t i = 0; i < n; ++i) {
    const TokenByte t =
        tokenByte(static_cast<unsigned>(i), b[0] == digitZero, b[i]);
    if (t != TokenByte::digit) {
      *at = i;
      return t;
    }
    v = (v << 4) | byteClass[b[i]];
  }
  *value = v;
  return TokenByte::end;
}

}  // namespace dnc
