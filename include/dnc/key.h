// The key syntax of the command-line tools.
#ifndef DNC_KEY_H_
#define DNC_KEY_H_

#include <cstdint>

namespace dnc {

// Reads text as strtol does with base 0, clamped to the signed 32-bit range,
// and returns the resulting 32 bits: leading white space and one sign are
// skipped, "0x"/"0X" selects base 16 and a leading "0" base 8, reading stops
// at the first character that does not fit, text without digits gives 0, and
// values beyond the range give the nearer limit. A negative value gives its
// two's-complement bits. A null text gives 0.
uint32_t parseKey(const char* text);

}  // namespace dnc

#endif  // DNC_KEY_H_
