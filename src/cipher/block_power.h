// The block powers of the cipher and their inverse, exact, one at a time or
// in batches by the fastest kernel that the processor runs.
#ifndef DNC_CIPHER_BLOCK_POWER_H_
#define DNC_CIPHER_BLOCK_POWER_H_

#include <cstddef>
#include <cstdint>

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

// The implementations of the batch functions below. Each gives the same
// values; the fastest one that the processor runs is chosen at start.
enum class PowerKernel { scalar, avx2 };

// Whether this processor and build can run kernel.
bool powerKernelAvailable(PowerKernel kernel);

// The kernel that residueRoots() and encodeBlocks() use.
PowerKernel chosenPowerKernel();

// The name of kernel, for benchmarks and test names.
const char* powerKernelName(PowerKernel kernel);

// out[i] = residueRoot(in[i]) for i < n; in and out may be the same array.
// REQUIRES: in[i] < cipherModulus.
void residueRoots(const uint32_t* in, uint32_t* out, size_t n);

// As above with a given kernel. REQUIRES: powerKernelAvailable(kernel).
void blockPowersWith(PowerKernel kernel, const uint32_t* in, uint32_t* out,
                     size_t n);
void residueRootsWith(PowerKernel kernel, const uint32_t* in, uint32_t* out,
                      size_t n);

}  // namespace dnc

#endif  // DNC_CIPHER_BLOCK_POWER_H_
