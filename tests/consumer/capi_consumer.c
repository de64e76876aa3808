/* A C program outside the dnc build that uses an installed dnc through its C
 * interface: encrypts a text, checks the cipher text against the known
 * answer in testdata/vectors/key-zero.dnc, and decrypts it back without
 * being given the key. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dnc/dnc.h"

int main(void) {
  static const char text[] = "zero key\n";
  static const char expected[] =
      "0 190adbd 5b6f1c 6abcfb 1325498 3a3d42 440712 dda126 ";
  char cipher[256], back[256];
  size_t cipher_size = 0, back_size = 0;
  dnc_status status;
  if (dnc_encrypt_bound(sizeof text - 1) > sizeof cipher ||
      dnc_encrypt(text, sizeof text - 1, 0, 1, cipher, sizeof cipher,
                  &cipher_size, &status) != DNC_OK ||
      cipher_size != sizeof expected - 1 ||
      memcmp(cipher, expected, cipher_size) != 0 ||
      dnc_decrypt(cipher, cipher_size, NULL, back, sizeof back, &back_size,
                  &status) != DNC_OK ||
      back_size != sizeof text - 1 || memcmp(back, text, back_size) != 0) {
    fprintf(stderr, "capi_consumer: %s: '%.*s'\n", status.message,
            (int)cipher_size, cipher);
    return 1;
  }
  printf("capi_consumer %s: ok\n", dnc_version());
  return 0;
}
