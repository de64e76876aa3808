#include "cipher/blocks.h"

#include "cipher/block_power.h"
#include "cipher/token.h"
#include "dnc/format.h"

namespace dnc {

size_t encodeBlocks(const unsigned char* text, size_t blocks,
                    uint64_t firstToken, uint32_t key, char* out) {
  char* p = out;
  unsigned column = static_cast<unsigned>(firstToken % tokensPerLine);
  for (size_t i = 0; i < blocks; ++i, text += blockBytes) {
    const uint32_t block = (uint32_t{text[0]} << 16) |
                           (uint32_t{text[1]} << 8) | uint32_t{text[2]};
    p += writeToken(blockPower(block) ^ key, p);
    if (column == 0) *p++ = '\n';
    if (++column == tokensPerLine) column = 0;
  }
  return static_cast<size_t>(p - out);
}

}  // namespace dnc
