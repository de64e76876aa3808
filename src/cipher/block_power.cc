#include "cipher/block_power.h"

namespace dnc {

uint32_t blockPower(uint32_t block) { return powMod(block, cipherExponent); }

uint32_t residueRoot(uint32_t residue) {
  return powMod(residue, decryptExponent);
}

}  // namespace dnc
