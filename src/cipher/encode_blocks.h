// Encoding runs of whole blocks: the body of a cipher text.
#ifndef DNC_CIPHER_ENCODE_BLOCKS_H_
#define DNC_CIPHER_ENCODE_BLOCKS_H_

#include <cstddef>
#include <cstdint>

#include "cipher/block_power.h"

namespace dnc {

class TokenTable;

// The block of the three bytes at text: b0 * 65536 + b1 * 256 + b2.
inline uint32_t blockAt(const unsigned char* text) {
  return (uint32_t{text[0]} << 16) | (uint32_t{text[1]} << 8) |
         uint32_t{text[2]};
}

// Encodes blocks whole blocks of text (3 * blocks bytes) as tokens numbered
// firstToken, firstToken + 1, ... (the key token is number 1), each followed
// by a line feed when its number is a multiple of tokensPerLine. Returns the
// number of bytes written. Every token depends only on its block, the key and
// its number, so runs can be encoded independently and joined in order.
// REQUIRES: out has room for 10 * blocks + 16 bytes; firstToken >= 1.
size_t encodeBlocks(const unsigned char* text, size_t blocks,
                    uint64_t firstToken, uint32_t key, char* out);

// Encodes size bytes of text as tokens numbered from firstToken on, the way
// encodeBlocks() does, with a last partial block padded with padByte.
// REQUIRES: out has room for 10 * (size / 3 + 1) + 16 bytes; firstToken >= 1.
size_t encodePadded(const unsigned char* text, size_t size, uint64_t firstToken,
                    uint32_t key, char* out);

// As encodeBlocks(), with the kernels of set for the powers and the tokens.
// REQUIRES: as encodeBlocks(); instructionSetAvailable(set).
size_t encodeBlocksWith(InstructionSet set, const unsigned char* text,
                        size_t blocks, uint64_t firstToken, uint32_t key,
                        char* out);

// Where encodeBlocks() finds the tokens of blocks that it has met before.
enum class TokenStore {
  processTable,  // the process's TokenTable for the key, once the process
                 // has encoded a megabyte; else threadCache
  threadCache,   // a cache of recent blocks for each thread
  none,          // nowhere: every token is computed
};

// As encodeBlocksWith() above, with the tokens kept in store.
// REQUIRES: as encodeBlocksWith().
size_t encodeBlocksWith(InstructionSet set, TokenStore store,
                        const unsigned char* text, size_t blocks,
                        uint64_t firstToken, uint32_t key, char* out);

// As encodeBlocksWith() above, with the tokens kept in table.
// REQUIRES: as encodeBlocksWith(); table holds tokens of key only.
size_t encodeBlocksWithTable(InstructionSet set, TokenTable& table,
                             const unsigned char* text, size_t blocks,
                             uint64_t firstToken, uint32_t key, char* out);

}  // namespace dnc

#endif  // DNC_CIPHER_ENCODE_BLOCKS_H_
