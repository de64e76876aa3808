// What the fuzz targets share: how a finding is reported, and the input of
// the targets that decode. Their saved corpora are in this form.
#ifndef DNC_FUZZ_FUZZ_INPUT_H_
#define DNC_FUZZ_FUZZ_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "dnc/decoder.h"

namespace dnc::fuzz {

// Says what property failed and aborts, which the fuzzer takes as a finding.
[[noreturn]] inline void fault(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// The four bytes at data as a key, most significant first.
inline uint32_t keyAt(const uint8_t* data) {
  return static_cast<uint32_t>(data[0]) << 24 | data[1] << 16 | data[2] << 8 |
         data[3];
}

// A decoding target's input: a flags byte (bit 0: keep the padding; bit 1:
// a key follows in four bytes; the rest: the piece sizes), then the cipher
// text.
struct DecodeInput {
  DecodeOptions options;
  unsigned spread = 1;  // pieces of 1 to spread bytes, cycling
  std::string_view cipher;
};

// REQUIRES: size > 0.
inline DecodeInput readDecodeInput(const uint8_t* data, size_t size) {
  const unsigned flags = data[0];
  DecodeInput input;
  input.options.keepPadding = (flags & 1) != 0;
  input.spread = 1 + (flags >> 2);
  size_t at = 1;
  if ((flags & 2) != 0 && size >= 5) {
    input.options.key = keyAt(data + 1);
    at = 5;
  }
  input.cipher =
      std::string_view(reinterpret_cast<const char*>(data) + at, size - at);
  return input;
}

}  // namespace dnc::fuzz

#endif  // DNC_FUZZ_FUZZ_INPUT_H_
