// The block powers of the cipher and their inverse, exact, one at a time or
// in batches by the fastest kernel that the processor runs.
#ifndef DNC_CIPHER_BLOCK_POWER_H_
#define DNC_CIPHER_BLOCK_POWER_H_

#include <cstddef>
#include <cstdint>

#include "base/instruction_set.h"
#include "cipher/modular.h"
#include "dnc/format.h"

namespace dnc {

// The power that encodes a block: block^cipherExponent mod cipherModulus.
// REQUIRES: block < 2^24.
uint32_t blockPower(uint32_t block);

// The block that a residue encodes: residue^decryptExponent mod
// cipherModulus, the inverse of blockPower(). REQUIRES: residue <
// cipherModulus.
uint32_t residueRoot(uint32_t residue);

// out[i] = residueRoot(in[i]) for i < n, by the kernel of
// chosenInstructionSet(); in and out may be the same array.
// REQUIRES: in[i] < cipherModulus.
void residueRoots(const uint32_t* in, uint32_t* out, size_t n);

// As above, and the same for blockPower(), with the kernel of set; every set
// gives the same values. REQUIRES: instructionSetAvailable(set).
void blockPowersWith(InstructionSet set, const uint32_t* in, uint32_t* out,
                     size_t n);
void residueRootsWith(InstructionSet set, const uint32_t* in, uint32_t* out,
                      size_t n);

}  // namespace dnc

#endif  // DNC_CIPHER_BLOCK_POWER_H_
