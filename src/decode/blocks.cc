#include "decode/blocks.h"

#include "cipher/block_power.h"
#include "dnc/format.h"

namespace dnc {

BlockFault decodeBlock(uint32_t token, uint32_t key, uint32_t* block) {
  const uint32_t residue = token ^ key;
  if ((residue >> residueBits) != 0) return BlockFault::topBits;
  if (residue >= cipherModulus) return BlockFault::modulus;
  *block = residueRoot(residue);
  return *block < blockLimit ? BlockFault::none : BlockFault::wideRoot;
}

size_t decodeBlocks(const uint32_t* tokens, size_t count, uint32_t key,
                    unsigned char* out, BlockFault* fault,
                    uint32_t* faultBlock) {
  for (size_t i = 0; i < count; ++i, out += 3) {
    uint32_t block = 0;
    const BlockFault f = decodeBlock(tokens[i], key, &block);
    if (f != BlockFault::none) {
      *fault = f;
      *faultBlock = block;
      return i;
    }
    out[0] = static_cast<unsigned char>(block >> 16);
    out[1] = static_cast<unsigned char>(block >> 8);
    out[2] = static_cast<unsigned char>(block);
  }
  *fault = BlockFault::none;
  return count;
}

}  // namespace dnc
