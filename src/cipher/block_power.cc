#include "cipher/block_power.h"

namespace dnc {

uint32_t blockPower(uint32_t block) { return powMod(block, cipherExponent); }

}  // namespace dnc
