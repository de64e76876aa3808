// parseKey against the C library's strtol, base 0, clamped to 32 bits.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dnc/key.h"

namespace {

uint32_t modelKey(const char* text) {
  const long value = std::strtol(text, nullptr, 0);
  const long clamped = value > INT32_MAX   ? INT32_MAX
                       : value < INT32_MIN ? INT32_MIN
                                           : value;
  return static_cast<uint32_t>(static_cast<int32_t>(clamped));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const uint32_t got = dnc::parseKey(text.c_str());
  const uint32_t want = modelKey(text.c_str());
  if (got != want) {
    std::fprintf(stderr, "parseKey(\"%s\") = %u, strtol gives %u\n",
                 text.c_str(), got, want);
    std::abort();
  }
  return 0;
}
