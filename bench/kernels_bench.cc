// Micro-benchmarks of the block kernels: ./build/bench/dnc_kernels_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "cipher/block_power.h"
#include "cipher/encode_blocks.h"

namespace dnc {
namespace {

std::vector<uint32_t> randomResidues(size_t n) {
  std::mt19937 random(1);
  std::vector<uint32_t> v(n);
  for (uint32_t& x : v) x = random() % blockLimit;
  return v;
}

void powers(benchmark::State& state, PowerKernel kernel, bool roots) {
  if (!powerKernelAvailable(kernel)) {
    state.SkipWithError("kernel not available on this processor");
    return;
  }
  const std::vector<uint32_t> in = randomResidues(4096);
  std::vector<uint32_t> out(in.size());
  for (auto _ : state) {
    if (roots) {
      residueRootsWith(kernel, in.data(), out.data(), in.size());
    } else {
      blockPowersWith(kernel, in.data(), out.data(), in.size());
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * in.size());
}

void blocks(benchmark::State& state, PowerKernel kernel, bool repeated) {
  if (!powerKernelAvailable(kernel)) {
    state.SkipWithError("kernel not available on this processor");
    return;
  }
  std::mt19937 random(2);
  std::vector<unsigned char> text(3 * 65536);
  for (size_t i = 0; i < text.size(); ++i) {
    text[i] = repeated ? "the text of a text "[i % 19]
                       : static_cast<unsigned char>(random());
  }
  std::vector<char> out(10 * 65536 + 16);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        encodeBlocksWith(kernel, text.data(), 65536, 11, 6172, out.data()));
  }
  state.SetItemsProcessed(state.iterations() * 65536);
  state.SetBytesProcessed(state.iterations() * text.size());
}

BENCHMARK_CAPTURE(powers, scalar, PowerKernel::scalar, false);
BENCHMARK_CAPTURE(powers, avx2, PowerKernel::avx2, false);
BENCHMARK_CAPTURE(powers, scalarRoots, PowerKernel::scalar, true);
BENCHMARK_CAPTURE(powers, avx2Roots, PowerKernel::avx2, true);
BENCHMARK_CAPTURE(blocks, scalarRandom, PowerKernel::scalar, false);
BENCHMARK_CAPTURE(blocks, avx2Random, PowerKernel::avx2, false);
BENCHMARK_CAPTURE(blocks, scalarText, PowerKernel::scalar, true);
BENCHMARK_CAPTURE(blocks, avx2Text, PowerKernel::avx2, true);

}  // namespace
}  // namespace dnc

BENCHMARK_MAIN();
