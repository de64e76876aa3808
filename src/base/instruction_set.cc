#include "base/instruction_set.h"

#include <cstdint>

#include "base/platform.h"

#if DNC_HAVE_AVX2_KERNEL
#include <cpuid.h>
#endif

namespace dnc {

namespace {

struct Features {
  bool avx2 = false;
  bool fma = false;
};

#if DNC_HAVE_AVX2_KERNEL
// The register state that the operating system saves (XCR0).
uint64_t savedState() {
  uint32_t low, high;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (uint64_t{high} << 32) | low;
}
#endif

// Asks the processor with three cpuid instructions, as
// __builtin_cpu_supports() answers: AVX2 and FMA count only where the
// operating system saves the vector registers (OSXSAVE, and the SSE and
// AVX state in XCR0). The compiler's own probe runs a dozen cpuid in a
// constructor at every start, and a virtual machine traps each one at a
// microsecond or more.
Features probe() {
  Features f;
#if DNC_HAVE_AVX2_KERNEL
  unsigned eax, ebx, ecx, edx;
  if (__get_cpuid_max(0, nullptr) < 7) return f;
  __cpuid(1, eax, ebx, ecx, edx);
  const unsigned avxState = bit_OSXSAVE | bit_AVX;
  if ((ecx & avxState) != avxState || (savedState() & 6) != 6) return f;
  f.fma = (ecx & bit_FMA) != 0;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  f.avx2 = (ebx & bit_AVX2) != 0;
#endif
  return f;
}

const Features& features() {
  static const Features f = probe();
  return f;
}

}  // namespace

bool instructionSetAvailable(InstructionSet set) {
  switch (set) {
    case InstructionSet::portable:
      return true;
    case InstructionSet::avx2:
      return features().avx2;
  }
  return false;
}

InstructionSet chosenInstructionSet() {
  // Its own constant, as the decoder asks for every batch of roots.
  static const InstructionSet chosen =
      features().avx2 ? InstructionSet::avx2 : InstructionSet::portable;
  return chosen;
}

bool fusedMultiplyAddAvailable() { return features().fma; }

const char* instructionSetName(InstructionSet set) {
  return set == InstructionSet::avx2 ? "avx2" : "portable";
}

}  // namespace dnc
