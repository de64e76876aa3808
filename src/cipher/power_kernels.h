// The vector kernels behind blockPowers() and residueRoots(), each in its
// own file compiled for its instruction set through function attributes, so
// that the rest of the program runs on any processor of the architecture.
#ifndef DNC_CIPHER_POWER_KERNELS_H_
#define DNC_CIPHER_POWER_KERNELS_H_

#include <cstddef>
#include <cstdint>

#include "cipher/montgomery.h"

#if (defined(__x86_64__) || defined(__i386__)) && \
    (defined(__GNUC__) || defined(__clang__))
#define DNC_HAVE_AVX2_KERNEL 1
#else
#define DNC_HAVE_AVX2_KERNEL 0
#endif

namespace dnc {

#if DNC_HAVE_AVX2_KERNEL
// out[i] = in[i]^e mod cipherModulus for the exponent e of chain.
// REQUIRES: the processor has AVX2; in[i] < cipherModulus.
void chainPowersAvx2(const uint32_t* in, uint32_t* out, size_t n,
                     const montgomery::WindowChain& chain);
#endif

}  // namespace dnc

#endif  // DNC_CIPHER_POWER_KERNELS_H_
