#include "cipher/block_power.h"

#include "cipher/kernels.h"
#include "cipher/montgomery.h"

namespace dnc {

namespace {

using montgomery::WindowChain;

constexpr WindowChain encryptChain = montgomery::windowChain(cipherExponent);
constexpr WindowChain decryptChain = montgomery::windowChain(decryptExponent);
// Plain square-and-multiply would take 37 and 36 multiplications.
static_assert(montgomery::multiplications(encryptChain) <= 34);
static_assert(montgomery::multiplications(decryptChain) <= 34);

struct Scalar {
  static uint32_t multiply(uint32_t a, uint32_t b) {
    return montgomery::multiply(a, b);
  }
};

// Four independent lanes, so that their chains of dependent
// multiplications overlap in the processor.
struct Quad {
  uint32_t v[4];
};

struct ScalarQuad {
  static Quad multiply(const Quad& a, const Quad& b) {
    Quad r;
    for (int k = 0; k < 4; ++k) r.v[k] = montgomery::multiply(a.v[k], b.v[k]);
    return r;
  }
};

uint32_t chainPower(uint32_t x, const WindowChain& chain) {
  const uint32_t form = montgomery::multiply(x, montgomery::rSquared);
  return montgomery::leave(montgomery::windowPower<Scalar>(form, chain));
}

void chainPowersScalar(const uint32_t* in, uint32_t* out, size_t n,
                       const WindowChain& chain) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    Quad q;
    for (int k = 0; k < 4; ++k) {
      q.v[k] = montgomery::multiply(in[i + k], montgomery::rSquared);
    }
    q = montgomery::windowPower<ScalarQuad>(q, chain);
    for (int k = 0; k < 4; ++k) out[i + k] = montgomery::leave(q.v[k]);
  }
  for (; i < n; ++i) out[i] = chainPower(in[i], chain);
}

void chainPowers(InstructionSet set, const uint32_t* in, uint32_t* out,
                 size_t n, const WindowChain& chain) {
#if DNC_HAVE_AVX2_KERNEL
  if (set == InstructionSet::avx2) return chainPowersAvx2(in, out, n, chain);
#endif
  (void)set;
  chainPowersScalar(in, out, n, chain);
}

}  // namespace

uint32_t blockPower(uint32_t block) { return chainPower(block, encryptChain); }

uint32_t residueRoot(uint32_t residue) {
  return chainPower(residue, decryptChain);
}

void residueRoots(const uint32_t* in, uint32_t* out, size_t n) {
  chainPowers(chosenInstructionSet(), in, out, n, decryptChain);
}

void blockPowersWith(InstructionSet set, const uint32_t* in, uint32_t* out,
                     size_t n) {
  chainPowers(set, in, out, n, encryptChain);
}

void residueRootsWith(InstructionSet set, const uint32_t* in, uint32_t* out,
                      size_t n) {
  chainPowers(set, in, out, n, decryptChain);
}

}  // namespace dnc
