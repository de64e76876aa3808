// Encodes a text through dnc's public API and checks the cipher text against
// the known answer in testdata/vectors/key-zero.dnc.
#include <cstdio>
#include <string>

#include "dnc/encoder.h"

int main() {
  std::string cipher;
  const dnc::Status status = dnc::encode("zero key\n", 0, &cipher);
  const std::string expected =
      "0 190adbd 5b6f1c 6abcfb 1325498 3a3d42 440712 dda126 ";
  if (!status.ok() || cipher != expected) {
    std::fprintf(stderr, "consumer: %s, got '%s'\n", status.toString().c_str(),
                 cipher.c_str());
    return 1;
  }
  std::puts("consumer: ok");
  return 0;
}
