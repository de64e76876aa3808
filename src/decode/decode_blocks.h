// Decoding runs of block tokens: the body of a cipher text.
#ifndef DNC_DECODE_DECODE_BLOCKS_H_
#define DNC_DECODE_DECODE_BLOCKS_H_

#include <cstddef>
#include <cstdint>

#include "base/instruction_set.h"

namespace dnc {

// Why a block token does not decode under a key.
enum class BlockFault : unsigned char {
  none,
  topBits,   // bits 25 to 31 differ from the key's
  modulus,   // token XOR key is not below cipherModulus
  wideRoot,  // the block it decodes to is not below 2^24
};

// The check and the arithmetic of one block token: sets *block to the block
// that token encodes under key and returns BlockFault::none, or returns the
// first fault in the order of BlockFault.
BlockFault decodeBlock(uint32_t token, uint32_t key, uint32_t* block);

// Decodes count block tokens under key into three bytes each (most
// significant first) at out, stopping before the first token that does not
// decode. Returns the number of tokens decoded; when it is below count,
// *fault tells why token number (return value) failed and *faultBlock holds
// the block it decoded to for BlockFault::wideRoot. Every token depends only
// on itself and the key, so runs can be decoded independently and joined in
// order.
// REQUIRES: out has room for 3 * count + 1 bytes (the last is spare room
// that may be written).
size_t decodeBlocks(const uint32_t* tokens, size_t count, uint32_t key,
                    unsigned char* out, BlockFault* fault,
                    uint32_t* faultBlock);

// As decodeBlocks(), with the kernels of set for the cache's lookups and
// the roots; every set gives the same result. REQUIRES: as decodeBlocks();
// instructionSetAvailable(set).
size_t decodeBlocksWith(InstructionSet set, const uint32_t* tokens,
                        size_t count, uint32_t key, unsigned char* out,
                        BlockFault* fault, uint32_t* faultBlock);

}  // namespace dnc

#endif  // DNC_DECODE_DECODE_BLOCKS_H_
