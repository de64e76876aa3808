// The instruction sets that the kernels are written for, and the one that
// they use on this processor.
#ifndef DNC_BASE_INSTRUCTION_SET_H_
#define DNC_BASE_INSTRUCTION_SET_H_

namespace dnc {

// Each kernel family (block powers and roots, tokens, line parsing, key
// tokens) has a kernel for each set, and all of them give the same results.
// A family's ...With() function runs the kernel of the set it is given; the
// rest of the program runs that of chosenInstructionSet().
enum class InstructionSet {
  portable,  // plain C++: any processor
  avx2,      // AVX2, compiled through function attributes (base/platform.h)
};

// Whether this build has the kernels of set and this processor, with its
// operating system, runs them. The processor is asked once per process.
bool instructionSetAvailable(InstructionSet set);

// The richest set available: what the kernels use unless told otherwise.
InstructionSet chosenInstructionSet();

// Whether the processor also has fused multiply-add (FMA3). The AVX2
// key-token kernel needs it besides AVX2, the other AVX2 kernels AVX2
// alone. Processors with AVX2 commonly have it, but it is a flag of its
// own, and a virtual machine may show one without the other.
bool fusedMultiplyAddAvailable();

// "portable" or "avx2", for messages, benchmarks and test names.
const char* instructionSetName(InstructionSet set);

}  // namespace dnc

#endif  // DNC_BASE_INSTRUCTION_SET_H_
