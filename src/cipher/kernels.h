// The vector kernels behind blockPowersWith(), residueRoots() and the token
// formatting of encodeBlocks(), each in its own file compiled for its
// instruction set through function attributes, so that the rest of the
// program runs on any processor of the architecture.
#ifndef DNC_CIPHER_KERNELS_H_
#define DNC_CIPHER_KERNELS_H_

#include <cstddef>
#include <cstdint>

#include "base/platform.h"
#include "cipher/montgomery.h"

namespace dnc {

#if DNC_HAVE_AVX2_KERNEL
// out[i] = in[i]^e mod cipherModulus for the exponent e of chain.
// REQUIRES: the processor has AVX2; in[i] < cipherModulus.
void chainPowersAvx2(const uint32_t* in, uint32_t* out, size_t n,
                     const montgomery::WindowChain& chain);

// For i < n rounded up to a multiple of 8: the token of values[i] ^ key,
// space included, in the low lengths[i] bytes of words[i] (the other bytes
// are zero). REQUIRES: the processor has AVX2; values[i] ^ key < 2^28; the
// arrays hold n rounded up to a multiple of 8 entries.
void shortTokensAvx2(const uint32_t* values, size_t n, uint32_t key,
                     uint64_t* words, uint32_t* lengths);
#endif

}  // namespace dnc

#endif  // DNC_CIPHER_KERNELS_H_
