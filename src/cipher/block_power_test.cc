#include "cipher/block_power.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "base/platform.h"
#include "cipher/montgomery.h"

namespace dnc {
namespace {

std::vector<InstructionSet> availableKernels() {
  std::vector<InstructionSet> kernels;
  for (InstructionSet k : {InstructionSet::portable, InstructionSet::avx2}) {
    if (instructionSetAvailable(k)) kernels.push_back(k);
  }
  return kernels;
}

// Edge residues and a large random sample, in an order that puts edge
// values in every lane position of the vector kernels.
std::vector<uint32_t> sampleResidues() {
  std::vector<uint32_t> values = {0,
                                  1,
                                  2,
                                  3,
                                  0xFFFFFF,
                                  0x1000000,
                                  cipherModulus - 1,
                                  cipherModulus - 2,
                                  cipherModulus / 2,
                                  montgomery::rSquared};
  for (uint32_t bit = 0; bit < 25; ++bit) {
    values.push_back(1u << bit);
    values.push_back(((1u << bit) - 1) % cipherModulus);
  }
  const size_t edges = values.size();
  for (size_t shift = 1; shift < 17; ++shift) {
    for (size_t i = 0; i < edges; ++i)
      values.push_back(values[(i + shift) % edges]);
  }
  std::mt19937 random(17);
  for (int i = 0; i < 200000; ++i) values.push_back(random() % cipherModulus);
  return values;
}

TEST(PowerKernels, EveryKernelEqualsThePlainPower) {
  const std::vector<uint32_t> in = sampleResidues();
  for (InstructionSet kernel : availableKernels()) {
    std::vector<uint32_t> powers(in.size()), roots(in.size());
    blockPowersWith(kernel, in.data(), powers.data(), in.size());
    residueRootsWith(kernel, in.data(), roots.data(), in.size());
    for (size_t i = 0; i < in.size(); ++i) {
      ASSERT_EQ(powers[i], exactPowerMod(in[i], cipherExponent))
          << instructionSetName(kernel) << " " << in[i];
      ASSERT_EQ(roots[i], exactPowerMod(in[i], decryptExponent))
          << instructionSetName(kernel) << " " << in[i];
    }
  }
}

TEST(PowerKernels, AnyLengthAndInPlace) {
  std::mt19937 random(19);
  std::vector<uint32_t> in(70);
  for (uint32_t& v : in) v = random() % cipherModulus;
  for (InstructionSet kernel : availableKernels()) {
    for (size_t n = 0; n <= in.size(); ++n) {
      // A guard after the n values must stay untouched.
      std::vector<uint32_t> out(in.begin(), in.begin() + n);
      out.push_back(0xDEADBEEF);
      blockPowersWith(kernel, out.data(), out.data(), n);
      for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(out[i], blockPower(in[i])) << instructionSetName(kernel) << n;
      }
      ASSERT_EQ(out[n], 0xDEADBEEF) << instructionSetName(kernel) << n;
      residueRootsWith(kernel, out.data(), out.data(), n);
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(out[i], in[i]);
    }
  }
}

TEST(PowerKernels, SingleValueFunctionsAgree) {
  for (uint32_t v : sampleResidues()) {
    ASSERT_EQ(blockPower(v), exactPowerMod(v, cipherExponent)) << v;
    ASSERT_EQ(residueRoot(v), exactPowerMod(v, decryptExponent)) << v;
  }
}

// The processor's own answer, asked apart from the code under test: a
// dispatch stuck on the portable kernel on an AVX2 processor must fail here.
TEST(PowerKernels, TheFastestKernelThatTheProcessorRunsIsChosen) {
  EXPECT_TRUE(instructionSetAvailable(InstructionSet::portable));
  bool avx2 = false;
#if DNC_HAVE_AVX2_KERNEL
  avx2 = __builtin_cpu_supports("avx2");
#endif
  EXPECT_EQ(instructionSetAvailable(InstructionSet::avx2), avx2);
  EXPECT_EQ(chosenInstructionSet(),
            avx2 ? InstructionSet::avx2 : InstructionSet::portable)
      << instructionSetName(chosenInstructionSet());
}

}  // namespace
}  // namespace dnc
