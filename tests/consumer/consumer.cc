// Encodes a text through dnc's public API, checks the cipher text against
// the known answer in testdata/vectors/key-zero.dnc, and decodes it back
// without being given the key.
#include <cstdio>
#include <string>

#include "dnc/decoder.h"
#include "dnc/encoder.h"

int main() {
  const std::string text = "zero key\n";
  std::string cipher, back;
  uint32_t key = 1;
  dnc::Status s = dnc::encode(text, 0, &cipher);
  if (s.ok()) s = dnc::decode(cipher, {}, &back, &key);
  if (!s.ok() || back != text || key != 0 ||
      cipher != "0 190adbd 5b6f1c 6abcfb 1325498 3a3d42 440712 dda126 ") {
    std::fprintf(stderr, "consumer: %s: '%s'\n", s.toString().c_str(),
                 cipher.c_str());
    return 1;
  }
  std::puts("consumer: ok");
  return 0;
}
